# Included by the test folders: the test programs' own code is compiled for
# a quick build rather than for quick code. What they test, the libraries,
# keeps the build's optimisation, and the tests spend their time there. In
# a sanitizer build the tests' code is not optimised at all (nothing of it
# is optimised away before the sanitizers see it); elsewhere it is built at
# -O1, which takes about two thirds of the time of -O2.
if(QZ_SANITIZE)
  set(QZ_TEST_OPT_DEFAULT -O0)
else()
  set(QZ_TEST_OPT_DEFAULT -O1)
endif()
set(QZ_TEST_OPT "${QZ_TEST_OPT_DEFAULT}" CACHE STRING
    "Optimisation flag of the test programs' own code (empty: the build type's own)")
if(QZ_TEST_OPT AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo|Release|MinSizeRel)$")
  add_compile_options(${QZ_TEST_OPT})
endif()
