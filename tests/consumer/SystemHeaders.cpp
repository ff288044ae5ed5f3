// A host's system headers stay its own: the kit's compile flags name no include folder of the
// kit's dependencies, which could shadow them (Debian's minizip, for one, ships a crypt.h).
#include <crypt.h>

#include "velantrix/Velantrix.h"

static_assert(CRYPT_OUTPUT_SIZE > 0, "<crypt.h> is not the system's: a dependency's include folder leaked in");
