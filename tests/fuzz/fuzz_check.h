#pragma once

// How every target reports a broken property: it names the property where
// the sanitizers report (libFuzzer may have closed standard error for the
// code under test), then aborts, so that libFuzzer keeps the input as a
// reproducer.

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

namespace fuzz {

inline void require(bool holds, const char* property) {
    if (holds)
        return;
    __sanitizer_report_error_summary((std::string("fuzz: property broken: ") + property).c_str());
    std::abort();
}

} // namespace fuzz
