#include "tractrac/session.hpp"
