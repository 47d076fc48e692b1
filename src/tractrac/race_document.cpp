#include "tractrac/race_document.hpp"
