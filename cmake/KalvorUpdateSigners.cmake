# Who may sign the installers the application downloads and starts. Without
# a signer, the application never starts a downloaded installer.
set(KALVOR_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (64 hex characters) that signs Linux installers")
set(KALVOR_UPDATE_SIGNER_SHA256 "" CACHE STRING
  "SHA-256 thumbprints (64 hex characters each, a ;-list while a certificate is replaced) of the certificates that sign Windows installers")

if(KALVOR_UPDATE_PUBLIC_KEY AND NOT KALVOR_UPDATE_PUBLIC_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "KALVOR_UPDATE_PUBLIC_KEY must be 64 hexadecimal characters")
endif()
string(LENGTH "${KALVOR_UPDATE_PUBLIC_KEY}" _kalvor_key_length)
if(KALVOR_UPDATE_PUBLIC_KEY AND NOT _kalvor_key_length EQUAL 64)
  message(FATAL_ERROR "KALVOR_UPDATE_PUBLIC_KEY must be 64 hexadecimal characters")
endif()

# The thumbprints as the code reads them: lower case, comma separated. Blanks
# and colons between the bytes, as certificate dialogs show them, are dropped.
set(KALVOR_UPDATE_SIGNERS "")
foreach(_kalvor_thumbprint IN LISTS KALVOR_UPDATE_SIGNER_SHA256)
  string(REGEX REPLACE "[: ]" "" _kalvor_thumbprint "${_kalvor_thumbprint}")
  string(TOLOWER "${_kalvor_thumbprint}" _kalvor_thumbprint)
  if(NOT _kalvor_thumbprint MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KALVOR_UPDATE_SIGNER_SHA256: \"${_kalvor_thumbprint}\" is not a SHA-256 thumbprint (64 hexadecimal characters)")
  endif()
  string(LENGTH "${_kalvor_thumbprint}" _kalvor_thumbprint_length)
  if(NOT _kalvor_thumbprint_length EQUAL 64)
    message(FATAL_ERROR "KALVOR_UPDATE_SIGNER_SHA256: \"${_kalvor_thumbprint}\" is not a SHA-256 thumbprint (64 hexadecimal characters)")
  endif()
  list(APPEND KALVOR_UPDATE_SIGNERS "${_kalvor_thumbprint}")
endforeach()
list(JOIN KALVOR_UPDATE_SIGNERS "," KALVOR_UPDATE_SIGNERS)

if(WIN32 AND NOT KALVOR_UPDATE_SIGNERS)
  message(WARNING "No KALVOR_UPDATE_SIGNER_SHA256: this build will never start a downloaded installer")
elseif(NOT WIN32 AND NOT KALVOR_UPDATE_PUBLIC_KEY)
  message(WARNING "No KALVOR_UPDATE_PUBLIC_KEY: this build will never start a downloaded installer")
endif()

# The development presets trust the simulator's test key, whose secret half is
# in the repository: anyone could sign an installer such a build would start.
# Nothing that trusts it is installed or packaged (cpack runs this step too);
# this rule comes before every other, so that not one file is laid out.
file(STRINGS ${CMAKE_SOURCE_DIR}/sim/server/keys/installer-test-key-public.txt _kalvor_test_key LIMIT_COUNT 1)
string(TOLOWER "${KALVOR_UPDATE_PUBLIC_KEY}" _kalvor_key)
if(_kalvor_key STREQUAL _kalvor_test_key)
  install(CODE "message(FATAL_ERROR \"This build trusts the simulator's test installer key (KALVOR_UPDATE_PUBLIC_KEY), whose secret half is public: it is not installed or packaged. Configure it with the release key.\")")
endif()
