// The object that carries the tests' precompiled header (see sim/CMakeLists.txt).
