#include "Expedition/udp_sender.hpp"
