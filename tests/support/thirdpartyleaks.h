#pragma once

// Allocations that libraries below Veltrane keep until the process ends, so
// that LeakSanitizer does not report them in a sanitizer build: QtScript's
// engine statics, the .osgt reader's state after a truncated file, the PNG
// reader's buffers after a broken file (its error path skips the free), and
// glibc's locale loading. Veltrane's own allocations are still checked.
//
// Defines a function: include this header from one source file per test
// executable only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Script.so\n"
           "leak:osgdb_osg.so\n"
           "leak:osgdb_png.so\n"
           "leak:__argz_add_sep\n";
}
