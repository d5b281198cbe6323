// Compiled only to make a precompiled header that other targets share (see
// cx_shared_pch in CxHelpers.cmake); it holds no code of its own.
