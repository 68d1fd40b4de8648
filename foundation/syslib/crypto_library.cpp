#include "foundation/syslib/crypto_library.h"

#include "foundation/syslib/shared_library.h"

namespace halvo {

namespace {

#define HALVO_CRYPTO_NAME(name) #name,
const char *const kNames[] = {HALVO_CRYPTO_CALLS(HALVO_CRYPTO_NAME)};
#undef HALVO_CRYPTO_NAME

void fill(CryptoLibrary &table, void *const slots[])
{
    size_t i = 0;
#define HALVO_CRYPTO_FILL(name) table.name = reinterpret_cast<decltype(table.name)>(slots[i++]);
    HALVO_CRYPTO_CALLS(HALVO_CRYPTO_FILL)
#undef HALVO_CRYPTO_FILL
}

// Opened once, on the first call, whichever thread makes it.
const SharedLibrary<CryptoLibrary> &library()
{
    static const SharedLibrary<CryptoLibrary> loaded("libcrypto.so.3", kNames,
                                                     sizeof kNames / sizeof kNames[0], fill);
    return loaded;
}

}  // namespace

const CryptoLibrary *crypto_library()
{
    return library().table();
}

const char *crypto_library_error()
{
    return library().error();
}

}  // namespace halvo
