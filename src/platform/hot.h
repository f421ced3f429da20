// Marks the functions of a path that a fresh process runs through once and
// in full, such as a template's first load, so that their code lies side by
// side in the program's text. The first run of each 64 KiB of code costs a
// page fault, and the kernel then maps that whole stretch (its fault-around):
// the same code spread over the text costs several times the memory and the
// faults. GCC puts such functions in .text.hot.*, which GNU ld's default
// script gathers at the start of .text and lld keeps together under
// -z keep-text-section-prefix (src/main/CMakeLists.txt). On inline functions
// and templates it marks every copy, whichever one the link keeps. The
// standard library's templates take no mark: the few a hot function calls
// out of line would land wherever their copy's object lies, so such a
// function is flattened ([[gnu::flatten]]) to have them made inside it.
#pragma once

#define PLATFORM_HOT __attribute__((hot))
