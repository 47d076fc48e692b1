#include "tractrac/record_decoder.hpp"
