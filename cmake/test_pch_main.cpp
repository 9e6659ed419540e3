// The executable that builds the test executables' shared precompiled header
// (see fendrake_test_pch in Fendrake.cmake); it is never run.
int main() { return 0; }
