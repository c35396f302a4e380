// The target that makes the tests' precompiled header (tests/CMakeLists.txt);
// the test executables reuse it.
int main() { return 0; }
