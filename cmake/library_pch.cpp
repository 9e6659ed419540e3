// The library that builds the libraries' shared precompiled header (see
// fendrake_library_pch in Fendrake.cmake); nothing links it.
