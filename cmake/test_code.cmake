# Included by the test folders: the test programs' own code is compiled for
# a quick build rather than for quick code, without optimisation (which
# takes two to four times as long to compile). What they test, the
# libraries, keeps the build's optimisation, and the tests spend their
# time there; a test whose own code does heavy work asks for -O1 on its
# file. In a sanitizer build, too, nothing of the tests' code is optimised
# away before the sanitizers see it.
set(QZ_TEST_OPT -O0 CACHE STRING "Optimisation flag of the test programs' own code (empty: the build type's own)")
if(QZ_TEST_OPT AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo|Release|MinSizeRel)$")
  add_compile_options(${QZ_TEST_OPT})
endif()
