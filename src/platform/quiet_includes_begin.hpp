// Opens a block of third-party includes whose inlined code trips GCC's null-dereference analysis at
// -O3 (Asio's scheduler and executors: the pointers are set whenever those paths run). Close the
// block with quiet_includes_end.hpp. No include guard: each block opens its own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
