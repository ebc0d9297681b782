#pragma once

// Included once by each test program that draws HTML mail.
#include "mailbox/SafeHtmlView.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// The HTML engine frees some of its own objects through a pointer to a
// smaller base: AddressSanitizer's check of sized deletes stops the program
// inside the engine's libraries before any of ours is looked at. Every other
// check stays on; the command line's ASAN_OPTIONS come on top of this.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// A library unloaded before the leak check (on xcb, the OpenGL driver that
// Qt WebEngine's start-up loads) takes the pointers it still holds with it,
// and what they point to looks leaked. Kept loaded, it is looked through
// like any other.
extern "C" int dlclose(void*) { return 0; }
#endif
