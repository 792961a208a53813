// libFuzzer's entry for one fuzzer: QV_FUZZ_ENTRY names the entry function it runs.
#include "tests/fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qv::fuzz::QV_FUZZ_ENTRY(data, size); }
