// The cipher registry, the text form and the mail password cipher, checked
// against the real openssl and base64 tools; the registry's reference counts
// and failures with the whole log they leave.

// The failing random source below is installed through OpenSSL's old method
// interface, which still decides where RAND_bytes draws from.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "tests/support/log_recorder.h"
#include "mail/authdb/cipher/base64.h"
#include "mail/authdb/cipher/halvo_cipher.h"
#include "mail/authdb/cipher/mail_aes.h"
#include "mail/authdb/cipher/symmetric_cipher.h"
#include "mail/authdb/cipher/tests/peer.h"

namespace {

// Checks the mail cipher from outside: the expected ciphertext comes from the openssl tool, run on
// the same key, IV and text, and is compared with what the library returns. Random IVs are made
// comparable either by handing in a given IV through crypt_with_iv or by reading the IV back out
// of the result and giving that to openssl. The fixture's tests share one registry of named
// ciphers, so a name has to be registered before it is used, and TearDown releases what a test
// leaves behind. Messages collect in logged and are compared as a whole list, which also catches
// unexpected ones.
std::string bytes_from(int first, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(first + i));
    return bytes;
}

// The first byte of this key is zero, so it has to travel with its size and would be empty as a C
// string. The four values share no byte, so a mix-up of key and IV cannot go unnoticed.
const std::string kKey = bytes_from(0x00, 32);
const std::string kOtherKey = bytes_from(0x20, 32);
const std::string kIv = bytes_from(0xf0, 16);
const std::string kOtherIv = bytes_from(0x80, 16);
const std::string kMailPrefix = "$AES-256-CBC:PKCS$";
// A name of 31 characters, the longest the registry takes.
const char kLongestName[] = "AES-256-CBC:PKCS012345678901234";
const char kNoPaddingName[] = "AES-256-CBC";

const unsigned char *bytes_of(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a byte such as 0xf0 held in a signed char would be negative, and
    // c >> 4 would then index before the digits. Here it gives 15 and 0, hence "f0".
    for (unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

// With -K and -iv the tool takes the raw key and IV in hex and derives nothing from a passphrase,
// so its output is the bare ciphertext that the library's data part must match.
std::string openssl_command(const std::string &key, const std::string &iv, const char *options)
{
    return std::string("openssl enc -aes-256-cbc ") + options + " -K " + hex(key) + " -iv " + hex(iv);
}

// Without options the tool pads the data itself. With -nopad the caller has to pass whole blocks
// of 16 bytes, as the tool refuses anything else.
std::string openssl_encrypt(const std::string &key, const std::string &iv, const std::string &plain,
                            const char *options = "")
{
    return peer_output(openssl_command(key, iv, options), plain);
}

// Gives the whole run and not just its output, because the callers want the exit status of a
// deciphering that is meant to fail.
PeerRun openssl_decrypt(const std::string &key, const std::string &iv, const std::string &data)
{
    return run_peer(openssl_command(key, iv, "-d"), data);
}

// The text form, its parts encoded by the base64 tool.
std::string text_form(const std::string &name, const std::string &iv, const std::string &data)
{
    return "$" + name + "$" + peer_base64(iv) + "$" + peer_base64(data);
}

// Takes over a new text of the library (wiped and freed here); nullopt for
// null.
std::optional<std::string> take(char *text)
{
    if (text == nullptr)
        return std::nullopt;
    // The copy ends at the first NUL, so zero bytes that follow a deciphered text do not show up
    // in comparisons.
    std::string copy = text;
    memset(text, 0, copy.size());
    free(text);
    return copy;
}

// The IV part of a text of the text form.
std::string iv_part(const std::string &text)
{
    // The search starts at 1 to pass over the leading $. In "$n$i$d" it finds the $ at 2, so start
    // is 3; the last $ is at 4, which leaves one character, "i". Base64 has no $ in its alphabet,
    // so the last one always begins the data part.
    size_t start = text.find('$', 1) + 1;
    return text.substr(start, text.rfind('$') - start);
}

std::string data_part(const std::string &text)
{
    return text.substr(text.rfind('$') + 1);
}

class Cipher : public ScratchAndLogTest {
protected:
    Cipher() : ScratchAndLogTest("/tmp/cipher_test.XXXXXX") {}

    void SetUp() override
    {
        // The base class is set up first and torn down last, so the key file is written and the
        // ciphers are released while its scratch directory and log recording are in place.
        ScratchAndLogTest::SetUp();
        key_path_ = key_file("passwd_db_key", kKey);
    }

    // No test leaves a registered cipher to the next one.
    void TearDown() override
    {
        // Each successful init adds a reference, so one cleanup per name may not be enough; the
        // loop goes on until the name is gone. Asking cipher_context first also avoids the message
        // that the cleanup of an unregistered name logs. A test that registers a further name has
        // to add it here.
        for (const char *name : {MAIL_AES_CIPHER, kLongestName, kNoPaddingName})
            while (cipher_context(name) != nullptr)
                halvo_cipher_cleanup(name);
        ScratchAndLogTest::TearDown();
    }

    std::string key_file(const std::string &name, const std::string &bytes)
    {
        std::string path = root_ + "/" + name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is handed out. Binary mode keeps the key bytes
        // unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string crypt_with_iv(const std::string &plain, const std::string &name, const std::string &iv)
    {
        // The second argument is a text form that stops after the IV, "$name$iv", and so gives
        // both the cipher and the IV to use. A null result is reported here and becomes an empty
        // string, so the caller's comparison fails too instead of the test reading an empty
        // optional.
        std::optional<std::string> text =
            take(halvo_cipher_crypt(plain.c_str(), ("$" + name + "$" + peer_base64(iv)).c_str()));
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }

    std::string key_path_;
};

// The lengths 0, 3, 15, 16, 17, 48 and 1000 lie on and around the 16-byte block. With padding, 15
// bytes still fit one block while 16 need a second one. No text holds a zero byte, because they
// are passed as C strings.
const std::vector<std::string> &plain_texts()
{
    static const std::vector<std::string> texts = {
        "", "abc", "0123456789abcde", "0123456789abcdef", "0123456789abcdef0",
        std::string(48, 'x'), bytes_from('!', 90) + std::string(910, 'p'),
    };
    return texts;
}

TEST_F(Cipher, MailCipherAgreesWithOpensslBothWays)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    for (const std::string &plain : plain_texts()) {
        SCOPED_TRACE(plain.size());
        const std::string expected = text_form(MAIL_AES_CIPHER, kIv, openssl_encrypt(kKey, kIv, plain));
        EXPECT_EQ(expected, crypt_with_iv(plain, MAIL_AES_CIPHER, kIv));
        // An enciphered empty text deciphers to null.
        std::optional<std::string> deciphered = take(mail_aes_decrypt(expected.c_str()));
        EXPECT_EQ(plain.empty() ? std::nullopt : std::optional<std::string>(plain), deciphered);
    }
    EXPECT_EQ(Log(), logged);
}

TEST_F(Cipher, EveryEncryptionHasAFreshIvThatOpensslDeciphers)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    for (const std::string &plain : {std::string("abc"), std::string("abc"), plain_texts().back()}) {
        SCOPED_TRACE(plain.size());
        std::optional<std::string> text = take(mail_aes_encrypt(plain.c_str()));
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(1, is_encrypted_with_mail_aes(text->c_str()));
        // The IV cannot be predicted, so it is taken from the result and given to openssl, which
        // must then produce the very same text.
        const std::string iv = peer_unbase64(iv_part(*text));
        ASSERT_EQ(16u, iv.size());
        EXPECT_EQ(text_form(MAIL_AES_CIPHER, iv, openssl_encrypt(kKey, iv, plain)), *text);
        EXPECT_EQ(plain, take(mail_aes_decrypt(text->c_str())));
    }
    // Key and plain text are equal in both calls, so a difference can only come from the IV.
    std::optional<std::string> first = take(mail_aes_encrypt("abc"));
    std::optional<std::string> second = take(mail_aes_encrypt("abc"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // 16 bytes take (16 + 2) / 3 * 4 = 24 characters. The three bytes of "abc" are padded to one
    // block, so the data part has the same length as the IV part.
    EXPECT_EQ(24u, iv_part(*first).size());
    EXPECT_EQ(24u, data_part(*first).size());
}

// A name without "PKCS" among its options fills the data with zero bytes to a
// whole block instead of padding it.
TEST_F(Cipher, CipherWithoutPaddingFillsWithZeros)
{
    ASSERT_EQ(1, halvo_cipher_init(kNoPaddingName, key_path_.c_str()));
    EXPECT_EQ(SYMMETRIC_CIPHER_RANDOM_IV | SYMMETRIC_CIPHER_NO_PADDING, cipher_context(kNoPaddingName)->flags);
    for (const std::string &plain : {std::string(), std::string("abc"), std::string(16, 'b'), std::string(17, 'c')}) {
        SCOPED_TRACE(plain.size());
        // Zeros up to the next whole block: 13 after "abc", none after 16 bytes, 15 after 17
        // bytes. The empty text is the exception among the multiples of 16 and gets a full block
        // of 16.
        const std::string filled = plain + std::string(plain.size() % 16 == 0 && !plain.empty() ? 0 : 16 - plain.size() % 16, '\0');
        const std::string expected = text_form(kNoPaddingName, kIv, openssl_encrypt(kKey, kIv, filled, "-nopad"));
        EXPECT_EQ(expected, crypt_with_iv(plain, kNoPaddingName, kIv));
        if (!plain.empty()) {
            // The filling is not removed by a padding check; the result compares equal because it
            // is read as a C string that ends at the first zero byte.
            EXPECT_EQ(plain, take(halvo_cipher_decrypt(expected.c_str())));
        }
    }
}

TEST_F(Cipher, RegistryCountsReferencesPerName)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    symmetric_cipher *first = cipher_context(MAIL_AES_CIPHER);
    // A second init of a registered name must hand back the existing object and only raise its
    // count, since other users may hold the pointer.
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    EXPECT_EQ(first, cipher_context(MAIL_AES_CIPHER));
    // This name begins with the whole mail cipher name, so a registry that compared only a prefix
    // would return the first object here.
    ASSERT_EQ(1, halvo_cipher_init(kLongestName, key_path_.c_str()));
    EXPECT_NE(first, cipher_context(kLongestName));

    // Two inits need two cleanups: the first gives 0 because a reference remains, the second gives
    // 1 and removes the entry.
    EXPECT_EQ(0, mail_aes_cleanup());
    EXPECT_EQ(first, cipher_context(MAIL_AES_CIPHER));
    EXPECT_EQ(1, mail_aes_cleanup());
    EXPECT_EQ(nullptr, cipher_context(MAIL_AES_CIPHER));
    // The log is still empty at this point, so the message checked below belongs to the surplus
    // cleanup alone. That call still gives 1.
    EXPECT_EQ(Log(), logged);
    EXPECT_EQ(1, mail_aes_cleanup());
    EXPECT_EQ(Log({{LOG_INFO, "Failed to correctly destroy encryption cipher 'AES-256-CBC:PKCS'. A programming error?"}}),
              logged);

    // The other name was not touched, and a released name registers anew.
    EXPECT_NE(nullptr, cipher_context(kLongestName));
    EXPECT_EQ(1, halvo_cipher_cleanup(kLongestName));
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    EXPECT_EQ(1, mail_aes_cleanup());
}

TEST_F(Cipher, FailedInitLogsWhyAndLeavesNoEntry)
{
    const std::string short_key = key_file("short_key", kKey.substr(0, 31));
    const std::string missing = root_ + "/missing";
    struct Case {
        std::string name;
        std::string key_path;
        Log log;
    };
    // One character more than the longest name, 32 in all.
    const std::string too_long = std::string(kLongestName) + "5";
    // The failures are ordered by how far the init gets: the name, the cipher, the key size, then
    // the file. An overlong name is reported whole, an unknown cipher only up to its colon.
    // AES-256-XTS is known to OpenSSL but needs a 64-byte key, twice the capacity of 32. A
    // directory can be opened, so it fails at the read, while a short file has no system error and
    // shows 0.
    const Case cases[] = {
        {too_long, key_path_, {{LOG_ERR, "Unknown encryption cipher: '" + too_long + "'"}}},
        {"NO-SUCH-CIPHER:PKCS", key_path_, {{LOG_ERR, "Unknown encryption cipher: 'NO-SUCH-CIPHER'"}}},
        {"AES-256-XTS:PKCS", key_path_,
         {{LOG_CRIT, "Not enough space supplied to read encryption key data from '" + key_path_ + "'"}}},
        {MAIL_AES_CIPHER, missing,
         {{LOG_ERR, "Can't read encryption key from '" + missing + "': No such file or directory (2)"}}},
        {MAIL_AES_CIPHER, short_key,
         {{LOG_ERR, "Failed to read entire encryption key from '" + short_key + "': file shorter than the key (0)"}}},
        {MAIL_AES_CIPHER, root_,
         {{LOG_ERR, "Failed to read entire encryption key from '" + root_ + "': Is a directory (21)"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + c.key_path);
        logged.clear();
        EXPECT_EQ(0, halvo_cipher_init(c.name.c_str(), c.key_path.c_str()));
        Log expected = c.log;
        // Every failure ends with this second message, which names the full cipher name and the
        // key path whatever the cause was.
        expected.emplace_back(LOG_ERR, "Failed to initialize encryption cipher '" + c.name + "' with key '" +
                                           c.key_path + "'");
        EXPECT_EQ(expected, logged);
        EXPECT_EQ(nullptr, cipher_context(c.name.c_str()));
    }
}

TEST_F(Cipher, LongerKeyFileGivesItsFirstBytes)
{
    // The file has 40 bytes, the 32 of kOtherKey and 8 more. The result must match openssl under
    // kOtherKey alone, so the surplus has no influence.
    const std::string long_key = key_file("long_key", kOtherKey + bytes_from(0x90, 8));
    ASSERT_EQ(1, halvo_cipher_init(kLongestName, long_key.c_str()));
    EXPECT_EQ(text_form(kLongestName, kIv, openssl_encrypt(kOtherKey, kIv, "abc")),
              crypt_with_iv("abc", kLongestName, kIv));
}

// A text enciphered under kKey with kIv, and its variants, deciphered with
// the mail cipher registered under kKey. Before each case the cipher's current
// IV is kIv and its random-IV flag is on unless the case turns it off.
TEST_F(Cipher, DecipheringTextForms)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    symmetric_cipher *cipher = cipher_context(MAIL_AES_CIPHER);
    const std::string plain = "secret";
    const std::string text = crypt_with_iv(plain, MAIL_AES_CIPHER, kIv);
    const std::string iv = iv_part(text);
    const std::string data = data_part(text);
    // CBC has no check of its own besides the padding, and a wrong key gives a last block that
    // looks random. About one in 256 such blocks still ends in valid padding, so other keys or
    // texts put here may decipher to garbage instead of failing.
    const std::string wrong_key = text_form(MAIL_AES_CIPHER, kIv, openssl_encrypt(kOtherKey, kIv, plain));
    std::string damaged = text;
    // "secret" fills one block, so the data part has 24 characters ending in "==". The fifth from
    // the end is the last character before the final group; changing it alters one ciphertext byte
    // and keeps the length and the alphabet valid. The choice between A and B makes sure that the
    // character really changes.
    damaged[damaged.size() - 5] = damaged[damaged.size() - 5] == 'A' ? 'B' : 'A';
    const std::string empty = crypt_with_iv("", MAIL_AES_CIPHER, kIv);
    std::optional<std::string> fresh = take(mail_aes_encrypt(plain.c_str()));
    ASSERT_TRUE(fresh.has_value());

    // The wrong key and the damage were chosen so that the padding check
    // fails, as openssl agrees.
    EXPECT_NE(0, openssl_decrypt(kKey, kIv, peer_unbase64(data_part(wrong_key))).exit_status);
    EXPECT_NE(0, openssl_decrypt(kKey, kIv, peer_unbase64(data_part(damaged))).exit_status);

    struct Case {
        const char *label;
        std::string text;
        std::optional<std::string> plain;
        bool random_iv;
    };
    // "AAAA" decodes to three bytes, too few for an IV, so it fails while the random-IV flag is on
    // and does no harm while it is off. Cutting four characters from the 24 of the data part
    // leaves 15 bytes, less than a block. The enciphered empty text is valid, but its plain length
    // is 0 and that is given as null.
    const Case cases[] = {
        {"made by mail_aes_encrypt", *fresh, plain, true},
        {"made with a given IV", text, plain, true},
        {"empty IV part: the current IV", kMailPrefix + "$" + data, plain, true},
        {"IV part while the random-IV flag is off: the current IV", kMailPrefix + "AAAA$" + data, plain, false},
        {"IV of another value while the flag is off: ignored", text_form(MAIL_AES_CIPHER, kOtherIv, peer_unbase64(data)), plain, false},
        {"IV part that is no whole IV", kMailPrefix + "AAAA$" + data, std::nullopt, true},
        {"no $ at the start", text.substr(1), std::nullopt, true},
        {"cipher not registered", "$AES-128-CBC:PKCS$" + iv + "$" + data, std::nullopt, true},
        {"only the cipher name", "$AES-256-CBC:PKCS", std::nullopt, true},
        {"wrong key", wrong_key, std::nullopt, true},
        {"damaged data part", damaged, std::nullopt, true},
        {"data part not whole blocks", text.substr(0, text.size() - 4), std::nullopt, true},
        {"empty data part", kMailPrefix + iv + "$", std::nullopt, true},
        {"enciphered empty text", empty, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The encryption above and earlier cases can leave another IV in the object, and the cases
        // that rely on the current IV would then depend on their order.
        ASSERT_EQ(1, symmetric_cipher_set_iv(cipher, bytes_of(kIv), kIv.size()));
        // The value 0 switches off only the random IV; the no-padding bit stays clear in both
        // settings, so the padding is checked in each case.
        cipher->flags = c.random_iv ? SYMMETRIC_CIPHER_RANDOM_IV : 0;
        EXPECT_EQ(c.plain, take(halvo_cipher_decrypt(c.text.c_str())));
        // Nothing of a text that names the cipher alone is decoded.
        size_t iv_length = 0;
        const unsigned char *current = symmetric_cipher_get_iv(cipher, &iv_length);
        if (c.text == "$AES-256-CBC:PKCS") {
            EXPECT_EQ(kIv, std::string(reinterpret_cast<const char *>(current), iv_length));
        }
        // The cipher keeps no deciphered text.
        EXPECT_EQ(nullptr, symmetric_cipher_get_plain(cipher));
    }
    cipher->flags = SYMMETRIC_CIPHER_RANDOM_IV;
    errno = 0;
    EXPECT_EQ(nullptr, halvo_cipher_decrypt(nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(Log(), logged);
}

TEST_F(Cipher, MailDecryptTakesOnlyMailCipherTexts)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    ASSERT_EQ(1, halvo_cipher_init(kNoPaddingName, key_path_.c_str()));
    const std::string text = crypt_with_iv("abc", MAIL_AES_CIPHER, kIv);
    const std::string other = crypt_with_iv("abc", kNoPaddingName, kIv);
    // The general function does decipher this text, so its refusal below comes from the mail
    // cipher's own check of the name.
    ASSERT_EQ("abc", take(halvo_cipher_decrypt(other.c_str())));
    // The cast gives the null the same type as the other elements, without which the list's type
    // could not be deduced. The rest fail on one point each: no leading $, a name without the
    // options, no $ after the name, and a name in lower case.
    for (const char *foreign : {static_cast<const char *>(nullptr), text.c_str() + 1, other.c_str(),
                                "$AES-256-CBC:PKCS", "$aes-256-cbc:PKCS$"}) {
        SCOPED_TRACE(foreign ? foreign : "null");
        EXPECT_EQ(0, is_encrypted_with_mail_aes(foreign));
        errno = 0;
        EXPECT_EQ(nullptr, mail_aes_decrypt(foreign));
        EXPECT_EQ(EINVAL, errno);
    }
    EXPECT_EQ(1, is_encrypted_with_mail_aes(text.c_str()));
}

TEST(CipherSplit, SplitsTheTextFormInPlace)
{
    struct Case {
        const char *text;
        const char *name;
        const char *iv;
        const char *data;
    };
    // The name ends at the second $ and the data begins after the last one, so an extra $ stays in
    // the IV, as in "i$j". With a single $ after the name both searches meet there, and IV and
    // data are the same text "x".
    const Case cases[] = {
        {"$n$i$d", "n", "i", "d"},
        {"$n$$d", "n", "", "d"},
        {"$n$i$j$d", "n", "i$j", "d"},
        {"$n$x", "n", "x", "x"},
        {"$n$", "n", "", ""},
        {"$n", "n", nullptr, nullptr},
        {"n$i$d", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    // Keeps null apart from an empty string, which is the difference between "$n" and "$n$".
    auto text_or_null = [](const char *text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The split writes into the text, so each case works on a copy and not on the literal.
        std::string copy = c.text;
        // The pointers start out non-null, so an expected null proves that the function set it.
        char *name = &copy[0], *iv = &copy[0], *data = &copy[0];
        cipher_split_text(&copy[0], &name, &iv, &data);
        EXPECT_EQ(text_or_null(c.name), text_or_null(name));
        EXPECT_EQ(text_or_null(c.iv), text_or_null(iv));
        EXPECT_EQ(text_or_null(c.data), text_or_null(data));
    }
}

TEST(MailKey, GeneratesThirtyTwoRandomBytes)
{
    unsigned char small[16];
    // The pattern shows that a refused call leaves a buffer below 32 bytes untouched.
    memset(small, 0xa5, sizeof small);
    errno = 0;
    EXPECT_EQ(0u, mail_aes_gen_key(small, sizeof small));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(std::string(16, '\xa5'), std::string(reinterpret_cast<char *>(small), sizeof small));

    // Twice the key size, so that the second half can show that no more than 32 bytes are written.
    unsigned char first[64], second[64];
    memset(first, 0xa5, sizeof first);
    memset(second, 0xa5, sizeof second);
    EXPECT_EQ(32u, mail_aes_gen_key(first, sizeof first));
    EXPECT_EQ(32u, mail_aes_gen_key(second, sizeof second));
    EXPECT_EQ(std::string(32, '\xa5'), std::string(reinterpret_cast<char *>(first) + 32, 32));
    EXPECT_NE(std::string(reinterpret_cast<char *>(first), 32), std::string(reinterpret_cast<char *>(second), 32));
}

// RAND_bytes reports success with 1, so 0 stands for a source that could not deliver.
int failing_random_bytes(unsigned char *, int)
{
    return 0;
}

int failing_random_status()
{
    return 0;
}

TEST_F(Cipher, FailingRandomSourceFailsKeysAndFreshIvs)
{
    ASSERT_EQ(1, mail_aes_init(key_path_.c_str()));
    // OpenSSL keeps the pointer and not a copy, so the table has to outlive the call. The function
    // stands in both the bytes and the pseudorandom slot, so neither way of drawing succeeds.
    static const RAND_METHOD failing = {nullptr, failing_random_bytes, nullptr, nullptr, failing_random_bytes,
                                        failing_random_status};
    ASSERT_EQ(1, RAND_set_rand_method(&failing));
    unsigned char key[32];
    const size_t generated = mail_aes_gen_key(key, sizeof key);
    char *text = mail_aes_encrypt("abc");
    // With a given IV no random bytes are needed.
    const std::string given = crypt_with_iv("abc", MAIL_AES_CIPHER, kIv);
    // Null brings back OpenSSL's default source. It comes before the checks on the results,
    // because the replaced source applies to the whole process and would also fail later tests.
    RAND_set_rand_method(nullptr);

    EXPECT_EQ(0u, generated);
    EXPECT_EQ(nullptr, text);
    free(text);
    EXPECT_EQ(text_form(MAIL_AES_CIPHER, kIv, openssl_encrypt(kKey, kIv, "abc")), given);
    std::optional<std::string> after = take(mail_aes_encrypt("abc"));
    EXPECT_TRUE(after.has_value());
}

// The cipher object alone: argument checks, and a new key that takes effect
// after the contexts were set up with the old one.
TEST_F(Cipher, CipherObjectChecksItsArgumentsAndTakesNewKeys)
{
    symmetric_cipher cipher;
    symmetric_cipher_init(&cipher);
    size_t length = 0;
    EXPECT_EQ(nullptr, symmetric_cipher_get_plain(&cipher));
    EXPECT_EQ(nullptr, symmetric_cipher_get_encrypted(&cipher, &length));
    errno = 0;
    EXPECT_EQ(0, encrypt_symmetric(&cipher));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(0, decrypt_symmetric(&cipher));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(0, symmetric_cipher_set_key(&cipher, bytes_of(kKey), 31));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(0, symmetric_cipher_set_iv(&cipher, bytes_of(kIv), 15));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    // The pointer has only 32 bytes behind it, so the length must be refused before a single byte
    // is copied. INT_MAX is the smallest length that is too long.
    EXPECT_EQ(0, symmetric_cipher_set_encrypted(&cipher, bytes_of(kKey), size_t(INT_MAX)));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(Log({{LOG_WARNING, "Attempt to feed into symmetric cipher more encrypted data (2147483647 "
                                 "bytes) than it's designed to handle."}}),
              logged);

    // Without the random-IV flag the encryption uses the IV set below, which makes the result
    // comparable with openssl.
    cipher.flags = 0;
    ASSERT_EQ(1, symmetric_cipher_set_plain(&cipher, "abc"));
    // The first round sets up both contexts, so in the second kOtherKey must replace a key they
    // already hold. The plain text is set once only: the second round enciphers what the first one
    // deciphered.
    for (const std::string &key : {kKey, kOtherKey}) {
        ASSERT_EQ(1, symmetric_cipher_set_key(&cipher, bytes_of(key), key.size()));
        ASSERT_EQ(1, symmetric_cipher_set_iv(&cipher, bytes_of(kIv), kIv.size()));
        ASSERT_EQ(1, encrypt_symmetric(&cipher));
        const unsigned char *encrypted = symmetric_cipher_get_encrypted(&cipher, &length);
        ASSERT_NE(nullptr, encrypted);
        EXPECT_EQ(openssl_encrypt(key, kIv, "abc"), std::string(reinterpret_cast<const char *>(encrypted), length));
        // Encrypted bytes are present here, so the null comes from the length argument alone.
        EXPECT_EQ(nullptr, symmetric_cipher_get_encrypted(&cipher, nullptr));
        ASSERT_EQ(1, decrypt_symmetric(&cipher));
        EXPECT_STREQ("abc", symmetric_cipher_get_plain(&cipher));
    }
    EXPECT_EQ(1, symmetric_cipher_cleanup(&cipher));
    // The object lives on the stack and can still be read after the cleanup, which frees its
    // buffers but not the object itself.
    EXPECT_EQ(nullptr, cipher.plain);
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<char *>(cipher.key), 32));
    EXPECT_EQ(1, symmetric_cipher_cleanup(nullptr));
}

// The exit handler cleans up a cipher still registered at exit.
TEST_F(Cipher, ProcessWithARegisteredCipherExitsCleanly)
{
    // The child leaves both ciphers registered and ends through exit, which runs the exit handlers
    // as _exit would not. It does not unwind the stack, so the fixture and its scratch directory
    // are left to the parent. Status 3 marks a failed init, and a crash in the handler shows as
    // WIFEXITED being false.
    pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
        exit(mail_aes_init(key_path_.c_str()) == 1 && halvo_cipher_init(kLongestName, key_path_.c_str()) == 1 ? 0 : 3);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
