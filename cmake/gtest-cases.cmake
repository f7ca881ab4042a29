# orvalis_gtest_cases(<target> <prefix>)
# The cases of a GoogleTest binary as ctest tests: one test per case, named
# <prefix><Suite.Case>; when the tests run under wine, one test <prefix>all
# for the whole binary instead, because there each test process costs about
# a second to start (its output names failed and skipped cases).
function(orvalis_gtest_cases target prefix)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME ${prefix}all COMMAND ${target})
    else()
        gtest_discover_tests(${target} TEST_PREFIX ${prefix} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
