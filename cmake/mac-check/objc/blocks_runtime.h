// GNUstep asks for the blocks runtime under this name; Debian ships it as
// <Block.h>.
#pragma once

#include <Block.h>
