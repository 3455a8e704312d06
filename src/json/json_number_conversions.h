// Which of the standard library's double conversions the number reader and
// writer may call, decided when they are compiled.
//
// Apple's system libc++ marks the calls a deployment target lacks strictly
// unavailable: a use does not compile at all, so no check at run time can
// reach them, and the choice has to be made here, from the deployment
// target. Where a call is missing the C library does the same work (strtod,
// snprintf), and gives the same bytes.
//
// KST_JSON_PORTABLE_NUMBERS takes the C library's path everywhere, so that
// it is tested on any system.
#pragma once

#include <version>

#if defined(KST_JSON_PORTABLE_NUMBERS)
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 0
#define KST_JSON_HAS_TO_CHARS_DOUBLE 0
#elif defined(_LIBCPP_VERSION)
// libc++ has no std::from_chars on a double that a macOS deployment target
// allows. Its std::to_chars on a double needs macOS 13.4 by its own
// availability rule (13.3 by older headers, which named no such rule).
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 0
#if defined(_LIBCPP_AVAILABILITY_HAS_TO_CHARS_FLOATING_POINT)
#define KST_JSON_HAS_TO_CHARS_DOUBLE _LIBCPP_AVAILABILITY_HAS_TO_CHARS_FLOATING_POINT
#elif defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__)
#define KST_JSON_HAS_TO_CHARS_DOUBLE (__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ >= 130400)
#else
#define KST_JSON_HAS_TO_CHARS_DOUBLE 1
#endif
#else
// libstdc++ has both from GCC 11 on, which the build requires.
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 1
#define KST_JSON_HAS_TO_CHARS_DOUBLE 1
#endif
