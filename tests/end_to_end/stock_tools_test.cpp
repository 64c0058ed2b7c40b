// Every kind of file, checked with independent tools.
#include "tests/support/transcript.h"
#include "tests/support/user_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

struct Kind {
    const char *curve;
    const char *cipher;
};

const std::vector<Kind> kinds = {{"prime256v1", "aes256"},
                                 {"prime256v1", "aes128"},
                                 {"brainpoolP256t1", "aes256"},
                                 {"brainpoolP256t1", "aes128"}};

const Arguments eightPasswords = {"p111", "p222", "p333", "p444", "p555", "p666", "p777", "p888"};

/// A directory with a pair of key files in it.
class Pair {
public:
    explicit Pair(const Kind &kind = kinds[0], const std::string &password = "correct horse")
    {
        const ProgramResult run =
            RunIn(folder, {"-abs", "keys", "-pwd", password, "-ecc", kind.curve, "-pe", kind.cipher});
        EXPECT_EQ(run.status, 0);
    }

    /// Runs a tool in the directory.
    ProgramResult run(const std::string &program, const Arguments &arguments) const
    {
        return Run(program, {.arguments = arguments, .folder = folder.path().string()});
    }

    /// What a shell command prints. It must succeed.
    std::string printed(const std::string &command) const
    {
        const ProgramResult result = run("sh", {"-c", command});
        EXPECT_EQ(result.status, 0) << command << "\n" << result.errors;
        return result.output;
    }

    std::string file(const std::string &name) const { return ReadFile(folder / "keys/" + name); }

    const TemporaryFolder folder;
};

std::string hexOf(const std::string &bytes)
{
    const char *const digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += {digits[byte >> 4], digits[byte & 15]};
    }
    return text;
}

testing::AssertionResult passesChecks(const TemporaryFolder &folder, const Arguments &arguments)
{
    Arguments words = {TEST_SUPPORT_FOLDER "/check_key_files.py"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const ProgramResult run = ::Run(PYTHON, {.arguments = words, .folder = folder.path().string()});
    if (run.status == 0 && run.output.empty() && run.errors.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << run.output << run.errors;
}

testing::AssertionResult pairPassesChecks(const Pair &pair, const Kind &kind, const std::string &password)
{
    return passesChecks(pair.folder, {"pair", kind.curve, kind.cipher, "keys/privateKey.pem",
                                      "keys/publicKey.pem", "keys/publicKeyhash.bin", password});
}

TEST(OpensslTool, OpensThePrivateKeyWithItsPasswordOnly)
{
    for (const Kind &kind : kinds) {
        const Pair pair(kind);
        EXPECT_EQ(
            pair.printed(OPENSSL_TOOL " pkey -in keys/privateKey.pem -passin 'pass:correct horse' -pubout"),
            pair.file("publicKey.pem"));
        for (const char *wrong : {"pass:correct hors", "pass:Correct horse", "pass:correct horse ", "pass:"})
            EXPECT_EQ(
                pair.run(OPENSSL_TOOL, {"pkey", "-in", "keys/privateKey.pem", "-passin", wrong, "-noout"})
                    .status,
                1);
    }
}

TEST(OpensslTool, OpensAKeyWithALongPasswordUnderItsFirst1024Bytes)
{
    std::string password;
    for (int i = 0; i < 1023; ++i)
        password += "€";
    const Pair pair(kinds[0], password);
    const auto opened = [&](std::size_t size) {
        return pair.run(OPENSSL_TOOL, {"pkey", "-in", "keys/privateKey.pem", "-pubout", "-passin",
                                       "pass:" + password.substr(0, size)});
    };
    EXPECT_EQ(opened(1024).output, pair.file("publicKey.pem"));
    EXPECT_EQ(opened(1023).status, 1);
}

TEST(OpensslTool, FindsThePrivateKeyConsistent)
{
    for (const Kind &kind : kinds)
        EXPECT_EQ(Pair(kind).printed(
                      OPENSSL_TOOL
                      " pkey -in keys/privateKey.pem -passin 'pass:correct horse' -noout -check 2>&1"),
                  "Key is valid\n");
}

TEST(OpensslTool, DecryptsThePrivateKeyToTheSamePair)
{
    for (const Kind &kind : kinds) {
        const Pair pair(kind);
        const std::string plain = pair.printed(
            OPENSSL_TOOL " pkcs8 -in keys/privateKey.pem -passin 'pass:correct horse' | tee plain.pem");
        EXPECT_EQ(plain.substr(0, 28), "-----BEGIN PRIVATE KEY-----\n");
        EXPECT_EQ(pair.printed(OPENSSL_TOOL " pkey -in plain.pem -pubout"), pair.file("publicKey.pem"));
        EXPECT_EQ(pair.printed(OPENSSL_TOOL " ec -in plain.pem -pubout 2>/dev/null"),
                  pair.file("publicKey.pem"));
    }
}

/// What the tool prints about the structure of a file, without salts, initialisation vectors and ciphertexts.
std::string structureOf(const Pair &pair, const std::string &name)
{
    return std::regex_replace(pair.printed(OPENSSL_TOOL " asn1parse -in keys/" + name),
                              std::regex("(\\[HEX DUMP\\]:)[0-9A-F]+"), "$1...");
}

TEST(OpensslTool, ShowsTheStructureOfThePrivateKey)
{
    for (const Kind &kind : kinds)
        EXPECT_TRUE(MatchesTranscript(std::string("asn1_private_key_") + kind.cipher + ".txt",
                                      structureOf(Pair(kind), "privateKey.pem")));
}

TEST(OpensslTool, ShowsTheStructureOfThePublicKey)
{
    for (const Kind &kind : kinds)
        EXPECT_TRUE(MatchesTranscript(std::string("asn1_public_key_") + kind.curve + ".txt",
                                      structureOf(Pair(kind), "publicKey.pem")));
}

TEST(Sha256sum, ComputesTheSamePublicKeyHash)
{
    for (const Kind &kind : kinds) {
        const Pair pair(kind);
        EXPECT_EQ(pair.printed(OPENSSL_TOOL
                               " pkey -pubin -in keys/publicKey.pem -outform DER | tail -c 64 | sha256sum")
                      .substr(0, 64),
                  hexOf(pair.file("publicKeyhash.bin")));
    }
}

// Of the two curves, certtool supports prime256v1 only, but it shows the encryption of a key file on both.
TEST(Certtool, ShowsTheEncryptionOfThePrivateKey)
{
    for (const Kind &kind : kinds) {
        const std::string bits = std::string(kind.cipher).substr(3);
        const std::string shown = Pair(kind).printed(CERTTOOL " --p8-info --infile keys/privateKey.pem "
                                                              "--password 'correct horse' 2>/dev/null");
        for (const std::string &line :
             {"\tCipher: AES-" + bits + "-CBC\n", "\tSchema: PBES2-AES" + bits + "-CBC",
              std::string("\tSalt size: 8\n"), std::string("\tIteration count: 2048\n")})
            EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
    }
}

TEST(Certtool, DerivesThePublicKeyFromThePrivateKey)
{
    for (const Kind &kind : {kinds[0], kinds[1]}) {
        const Pair pair(kind);
        const std::string shown = pair.printed(CERTTOOL " --pubkey-info --load-privkey keys/privateKey.pem "
                                                        "--password 'correct horse' 2>/dev/null");
        EXPECT_NE(shown.find("SECP256R1"), std::string::npos) << shown;
        EXPECT_NE(shown.find(pair.file("publicKey.pem")), std::string::npos) << shown;
        EXPECT_EQ(pair.run(CERTTOOL, {"--key-info", "--infile", "keys/privateKey.pem", "--password", "wrong"})
                      .status,
                  1);
    }
}

TEST(KeyFileChecks, TheChecksAcceptAPairOfEachKind)
{
    for (const Kind &kind : kinds)
        EXPECT_TRUE(pairPassesChecks(Pair(kind), kind, "correct horse"));
}

TEST(KeyFileChecks, TheChecksRejectWrongFiles)
{
    const Pair pair(kinds[0]);
    EXPECT_FALSE(pairPassesChecks(pair, kinds[0], "Correct horse"));
    EXPECT_FALSE(pairPassesChecks(pair, kinds[1], "correct horse"));
    EXPECT_FALSE(pairPassesChecks(pair, kinds[2], "correct horse"));
    const Pair other(kinds[0]);
    EXPECT_FALSE(passesChecks(pair.folder,
                              {"pair", "prime256v1", "aes256", "keys/privateKey.pem", "keys/publicKey.pem",
                               other.folder / "keys/publicKeyhash.bin", "correct horse"}));
    EXPECT_FALSE(passesChecks(pair.folder, {"pair", "prime256v1", "aes256", "keys/privateKey.pem",
                                            other.folder / "keys/publicKey.pem",
                                            other.folder / "keys/publicKeyhash.bin", "correct horse"}));
}

TEST(KeyFileChecks, TheChecksAcceptPasswordsOfEveryLengthAndScript)
{
    std::string longest;
    for (int i = 0; i < 1023; ++i)
        longest += "€";
    for (const std::string &password :
         {std::string("four"), std::string("clé €🔑"), std::string("\xEF\xBB\xBFpass"),
          std::string("\x01\x1B\n\t"), std::string("'\"$%\\ "), std::string(1023, 'x'), longest})
        EXPECT_TRUE(pairPassesChecks(Pair(kinds[0], password), kinds[0], password));
}

TEST(KeyFileChecks, TheChecksAcceptAPacketOnEachCurveWithEachCipher)
{
    for (const Kind &kind : kinds) {
        const TemporaryFolder folder;
        Arguments arguments = {"-n", "8", "-abs", "packet", "-ecc", kind.curve, "-pe", kind.cipher, "-pwd"};
        arguments.insert(arguments.end(), eightPasswords.begin(), eightPasswords.end());
        RunIn(folder, arguments);
        Arguments checks = {"packet", kind.curve, kind.cipher, "packet"};
        checks.insert(checks.end(), eightPasswords.begin(), eightPasswords.end());
        EXPECT_TRUE(passesChecks(folder, checks));
    }
}

TEST(KeyFileChecks, TheChecksAcceptAPacketOfOne)
{
    for (const char *curve : {"prime256v1", "brainpoolP256t1"}) {
        const TemporaryFolder folder;
        RunIn(folder, {"-n", "1", "-abs", "packet", "-pwd", "password", "-ecc", curve});
        EXPECT_TRUE(passesChecks(folder, {"packet", curve, "aes256", "packet", "password"}));
    }
}

TEST(KeyFileChecks, TheChecksConfirmThatPasswordsOfEarlierOptionsComeFirst)
{
    const TemporaryFolder folder;
    Arguments arguments = {"-n", "8", "-abs", "packet", "-pwd", "zero", "-pwd"};
    arguments.insert(arguments.end(), eightPasswords.begin(), eightPasswords.end());
    RunIn(folder, arguments);
    EXPECT_TRUE(passesChecks(folder, {"packet", "prime256v1", "aes256", "packet", "zero", "p111", "p222",
                                      "p333", "p444", "p555", "p666", "p777"}));
}

TEST(KeyFileChecks, TheChecksConfirmThatOnePairUsesTheFirstPasswordOfTheLastOption)
{
    const TemporaryFolder folder;
    Arguments arguments = {"-abs", "keys", "-pwd", "zero", "-pwd"};
    arguments.insert(arguments.end(), eightPasswords.begin(), eightPasswords.end());
    RunIn(folder, arguments);
    const auto opens = [&](const std::string &password) {
        return passesChecks(folder, {"pair", "prime256v1", "aes256", "keys/privateKey.pem",
                                     "keys/publicKey.pem", "keys/publicKeyhash.bin", password});
    };
    EXPECT_TRUE(opens("p111"));
    EXPECT_FALSE(opens("zero"));
    RunIn(folder, {"-abs", "keys", "-pwd", "zero", "-pwd", "late"});
    EXPECT_TRUE(opens("late"));
}

/// Checks the table hash of a packet whose pair 3 fails, with the public key file of pair 3 left as `left`.
void expectTableHash(const char *curve, const std::string &left)
{
    const TemporaryFolder folder;
    fs::create_directories(folder.path() / "packet/privateKey03.pem");
    if (!left.empty())
        WriteFile(folder / "packet/publicKey03.pem", left);
    Arguments arguments = {"-n", "8", "-abs", "packet", "-ecc", curve, "-pwd"};
    arguments.insert(arguments.end(), eightPasswords.begin(), eightPasswords.end());
    EXPECT_EQ(RunIn(folder, arguments).status, 0);
    EXPECT_TRUE(passesChecks(folder, {"table", curve, "packet", "8"})) << curve << left;
}

TEST(KeyFileChecks, TheChecksAcceptTheTableHashOfAPacketWithAFailedPair)
{
    for (const char *curve : {"prime256v1", "brainpoolP256t1"}) {
        expectTableHash(curve, "");
        expectTableHash(curve, Pair(kinds[0]).file("publicKey.pem"));
        expectTableHash(curve, Pair(kinds[2]).file("publicKey.pem"));
    }
}

TEST(KeyFileChecks, TheChecksAcceptTheTableHashOfAPacketWithoutAnyPair)
{
    const TemporaryFolder folder;
    RunIn(folder, {"-n", "1", "-abs", "packet"});
    EXPECT_TRUE(passesChecks(folder, {"table", "prime256v1", "packet", "1"}));
}

} // namespace
