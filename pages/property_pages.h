#pragma once
// The overlay filter's three property pages, as classes its module can create.

#include "pages/about_page.h"
#include "pages/main_page.h"
#include "pages/preferences_page.h"
