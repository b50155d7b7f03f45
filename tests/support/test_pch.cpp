// Carries the test binaries' shared precompiled header (tests/CMakeLists.txt): a program of its
// own, so the header is compiled with exactly the flags of the test programs that reuse it.
int main() { return 0; }
