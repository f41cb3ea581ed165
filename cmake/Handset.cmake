# Project-wide compile settings and the test helper.

add_compile_options(-Wall -Wextra)
if(HANDSET_WERROR)
    add_compile_options(-Werror)
endif()
if(HANDSET_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(HANDSET_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
if(HANDSET_SANITIZE OR HANDSET_TSAN OR HANDSET_LINE_TABLES)
    # A sanitizer's report, or a crash's backtrace, needs functions, files and
    # lines, nothing more: full debug information made the compile and link
    # steps far dearer.  The release build keeps it unless asked (CI does).
    add_compile_options(-g1)
endif()

# lld links the many test programs in a fraction of the system linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld HANDSET_HAVE_LLD)
if(HANDSET_HAVE_LLD)
    # lld takes a symbol from an archive it has read before a shared library
    # named after it: a member holding its own copy of a standard-library
    # template (std::string's) was pulled in for the test framework's use of
    # it, and with it that member's dependencies.  Named first, the C++
    # library resolves those, as with the GNU linker.
    add_link_options(-fuse-ld=lld LINKER:--push-state,--as-needed,-lstdc++,--pop-state)
endif()

# The handset's file-system layout inside the staging root.  Debian's /lib and
# /sbin are symbolic links into /usr, so staged files go to the /usr side and
# the handset's paths (/lib/..., /sbin/...) still resolve inside the sandbox.
set(HANDSET_LIBDIR usr/lib)
set(HANDSET_SBINDIR usr/sbin)
set(HANDSET_SIMDIR usr/libexec/handset-sim)

set(HANDSET_SANDBOX ${PROJECT_SOURCE_DIR}/sim/sandbox)
if(HANDSET_TSAN)
    install(FILES ${PROJECT_SOURCE_DIR}/scripts/tsan.supp DESTINATION ${HANDSET_SIMDIR})
endif()
set(HANDSET_STAGE ${PROJECT_BINARY_DIR}/stage)

# Tests that take longest (whole-handset runs, real peers, many sandboxed
# programs), as a pattern of names.
set(HANDSET_LONG_TESTS
    "_run_test$|_lan_test$|hostapd|tshark|_capture_test$|gui_settings_test$|gui_volume_test$|gui_settings_info_test$|gui_basic_test$|cfgfetch_test$|linkmgr_(regulatory|process|scan|daemon|records)_test$|gui_locale_test$|gui_browser_test$|gui_settings_app_test$|gui_power_test$|wlauthd_process_test$|certd_reqApi_test$"
)

# handset_add_test(NAME name SOURCES ... [LIBS ...] [SANDBOX_ARGS ...] [TIMEOUT s]
#                  [THREADED] [FORK_THEN_THREADS])
# One executable per test file group; ctest runs it inside a fresh sandbox.
# THREADED: the test (or what it starts) runs threads; it gets the ctest label
# "threaded", and only such tests are built and run by the ThreadSanitizer
# configuration.  FORK_THEN_THREADS: a child forked from the threaded test
# starts threads, which ThreadSanitizer refuses unless told to go on.
function(handset_add_test)
    cmake_parse_arguments(T "THREADED;FORK_THEN_THREADS" "NAME;TIMEOUT" "SOURCES;LIBS;SANDBOX_ARGS"
                          ${ARGN})
    if(HANDSET_TSAN AND NOT T_THREADED)
        # Kept as a target (callers may add to it) but not built.
        add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    else()
        add_executable(${T_NAME} ${T_SOURCES})
    endif()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} handset_testkit GTest::gtest_main GTest::gmock
                          Threads::Threads)
    # Test files take the shared precompiled header; other sources (helpers,
    # generated files) would only pay for loading it.
    target_precompile_headers(${T_NAME} REUSE_FROM handset_test_pch)
    foreach(src ${T_SOURCES})
        if(src MATCHES "^\\$<")
            continue()  # objects of another target
        endif()
        get_filename_component(path ${src} ABSOLUTE)
        if(NOT path MATCHES "/tests/[^/]*_test\\.cpp$")
            set_property(SOURCE ${src} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endif()
        # The release configuration tests optimised programs and libraries;
        # the tests' own files (GoogleTest's macros, tables of cases) compile
        # in about half the time unoptimised, and nothing under test is in them.
        if(CMAKE_BUILD_TYPE STREQUAL RelWithDebInfo AND path MATCHES "/tests/|_fuzz\\.cpp$")
            set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -O0)
        endif()
    endforeach()
    set(launcher)
    if(HANDSET_TSAN)
        # Without address randomisation ThreadSanitizer's shadow memory fits on
        # kernels that randomise with more bits than it expects.
        set(launcher setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
    endif()
    add_test(NAME ${T_NAME}
             COMMAND ${launcher} ${HANDSET_SANDBOX} --stage ${HANDSET_STAGE} ${T_SANDBOX_ARGS} --
                     $<TARGET_FILE:${T_NAME}>)
    if(NOT T_TIMEOUT)
        # A whole-handset run took over four minutes on two starved cores.
        if(T_NAME MATCHES "${HANDSET_LONG_TESTS}")
            set(T_TIMEOUT 600)
        else()
            set(T_TIMEOUT 300)
        endif()
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    # The long ones start first, so that a parallel run ends with short tests
    # instead of one long test on an otherwise idle machine (ctest goes by
    # COST until it has timings of its own).
    if(T_NAME MATCHES "${HANDSET_LONG_TESTS}")
        set_tests_properties(${T_NAME} PROPERTIES COST 100)
    endif()
    if(T_THREADED)
        set_tests_properties(${T_NAME} PROPERTIES LABELS threaded)
    elseif(HANDSET_TSAN)
        # Registered (callers may set its properties) but never built or run.
        set_tests_properties(${T_NAME} PROPERTIES DISABLED TRUE)
        return()
    endif()
    if(HANDSET_TSAN)
        # The staged copy: programs a test starts as another user read it
        # too, and a checkout under a private folder is out of their reach.
        set(options "suppressions=/${HANDSET_SIMDIR}/tsan.supp second_deadlock_stack=1")
        if(T_FORK_THEN_THREADS)
            string(APPEND options " die_after_fork=0")
        endif()
        # A report from any process of the test (stand-ins included) fails it.
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=${options}"
                             FAIL_REGULAR_EXPRESSION "ThreadSanitizer")
    endif()
endfunction()
