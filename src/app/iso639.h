#pragma once
// The ISO 639-2 codes live in common, where the subtitle readers take a file
// name's language from them too.

#include "common/iso639.h"
