/*
 * Defines the on-demand libcrypto loader through one macro over the call list.
 */
#include "foundation/syslib/crypto_library.h"

#include "foundation/syslib/shared_library.h"

namespace halvo {

HALVO_SHARED_LIBRARY(CryptoLibrary, HALVO_CRYPTO_CALLS, "libcrypto.so.3", crypto_library)

}  // namespace halvo
