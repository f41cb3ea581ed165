// The object that carries the tests' precompiled header (handset_test_pch in the top
// CMakeLists.txt).
