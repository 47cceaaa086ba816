#!/bin/sh
# Signs copies of a program with two fresh certificates of the same name, the
# publisher's and an impostor's, for the test of the updater's signer pin. The
# keys are made here and stay in the build tree. RSA: Wine checks no ECDSA.
#   sign_samples.sh PROGRAM OUT_DIR
set -eu
program="$1"
out="$2"
mkdir -p "$out"
for who in publisher impostor; do
  rm -f "$out/$who.key" "$out/$who.pem" "$out/signed-by-$who.exe"
  openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/O=Kalvor/CN=Kalvor Installers" \
    -keyout "$out/$who.key" -out "$out/$who.pem" 2>/dev/null
  osslsigncode sign -certs "$out/$who.pem" -key "$out/$who.key" -in "$program" \
    -out "$out/signed-by-$who.exe" >/dev/null
  # As the certificate tools print it: the build setting is pasted from them.
  openssl x509 -in "$out/$who.pem" -noout -fingerprint -sha256 | sed 's/.*=//' >"$out/$who.sha256"
done
