/*
 * Runs each file in the seed folder through the OSC decoders and back. The kind of packet is
 * decided first, since it picks the class that decodes the bytes; that object's own encoding is
 * then decoded by a second one and the two are compared.
 */
#include "network/OscBundle.h"
#include "network/OscMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The fuzzer's seeds (and any input it ever found to break the decoders, once added to the seed
// folder) decode, and re-encode to bytes that decode to the same packet.
TEST(OscSeedCorpus, EverySeedDecodesAndReencodesStably)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NETWORK_SEED_CORPUS))
    {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const int length = static_cast<int>(bytes.size());
        ++seeds;

        if (OSC::isMessage(bytes.data(), length))
        {
            OSC::Message message(bytes.data(), length);
            const int size = message.getSize();
            const std::string encoded(message.getData(), static_cast<size_t>(size));
            OSC::Message again(encoded.data(), size);
            EXPECT_EQ(again.getAddressView(), message.getAddressView());
            EXPECT_EQ(again.getTypeTags(), message.getTypeTags());
        }
        else if (OSC::isBundle(bytes.data(), length))
        {
            OSC::Bundle bundle(bytes.data(), length);
            const int size = bundle.getSize();
            const std::string encoded(bundle.getData(), static_cast<size_t>(size));
            OSC::Bundle again(encoded.data(), size);
            EXPECT_EQ(again.getNumMessages(), bundle.getNumMessages());
            EXPECT_EQ(again.getNumBundles(), bundle.getNumBundles());
            const int againSize = again.getSize();
            // Only the two encodings have to match, not the seed's own bytes, so a seed may be
            // written in a form the encoder would not choose.
            EXPECT_EQ(std::string(again.getData(), static_cast<size_t>(againSize)), encoded);
        }
        else
        {
            ADD_FAILURE() << "a seed that is neither message nor bundle";
        }
    }
    // An empty folder would otherwise pass without checking anything.
    EXPECT_GE(seeds, 5);
}
