// Closes a block opened by quiet_includes_begin.hpp. No include guard: each block closes its own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
