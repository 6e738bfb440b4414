// One back-end library: exports the registration function named by
// NSC_FAKE_REG_FUNCTION.
#include "nsc_fake.h"

extern "C" __attribute__((visibility("default"))) NscSlotFn *
NSC_FAKE_REG_FUNCTION(const char *serverAddr, const char *connectStr, NscGenData *genData, int *result)
{
    return nscfake::Register(NSC_FAKE_REG_NAME, serverAddr, connectStr, genData, result);
}
