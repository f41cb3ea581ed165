# Project-wide compile settings and the test helper.

add_compile_options(-Wall -Wextra)
if(HANDSET_WERROR)
    add_compile_options(-Werror)
endif()
option(HANDSET_TSAN "Build with ThreadSanitizer (scripts/check-tsan)" OFF)
if(HANDSET_TSAN)
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
endif()
if(HANDSET_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The handset's file-system layout inside the staging root.  Debian's /lib and
# /sbin are symbolic links into /usr, so staged files go to the /usr side and
# the handset's paths (/lib/..., /sbin/...) still resolve inside the sandbox.
set(HANDSET_LIBDIR usr/lib)
set(HANDSET_SBINDIR usr/sbin)
set(HANDSET_SIMDIR usr/libexec/handset-sim)

set(HANDSET_SANDBOX ${PROJECT_SOURCE_DIR}/sim/sandbox)
set(HANDSET_STAGE ${PROJECT_BINARY_DIR}/stage)

# handset_add_test(NAME name SOURCES ... [LIBS ...] [SANDBOX_ARGS ...] [TIMEOUT s])
# One executable per test file group; ctest runs it inside a fresh sandbox.
function(handset_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;SANDBOX_ARGS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} handset_testkit GTest::gtest_main GTest::gmock
                          Threads::Threads)
    add_test(NAME ${T_NAME}
             COMMAND ${HANDSET_SANDBOX} --stage ${HANDSET_STAGE} ${T_SANDBOX_ARGS} --
                     $<TARGET_FILE:${T_NAME}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
