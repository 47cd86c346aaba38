// expect: 'utf8proc.h' file not found
// target: platform_text_character_class
// The library's include directories name the host's /usr/include for
// utf8proc's header; a Mac has no utf8proc, and the check must not see it.
#include <utf8proc.h>

int category(int scalar) { return utf8proc_category(scalar); }
