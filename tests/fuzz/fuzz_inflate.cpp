// Arbitrary bytes as a raw deflate stream: inflated by StreamInflater as the
// checksum walk drives it, in pieces through its 64 KiB window, and by zlib
// as a second opinion. Both must say alike whether the stream ends whole,
// is no deflate stream, or runs out before its end; where it ends whole,
// they must make the same bytes and end it at the same byte of the input,
// which is where the walk reads on.
//
// Input: a selector byte, then the stream. The selector's low and high four
// bits each pick a size from kPieceSizes (a long input's pieces are larger,
// see kMostPieces); the input arrives in pieces of the two sizes by turns,
// so that the stream ends anywhere in a piece and what was read past its
// end may have come with an earlier one. After a reset() the same inflater
// reads the stream again with the sizes the other way round, as the walk
// reuses one for every entry.
//
// Output past kOutputCap is not followed: deflate makes a thousandfold
// of its input, and runs must stay fast. Where a side passes the cap, only
// the other ending whole before it counts as a disagreement.

#include "FuzzCheck.h"
#include "zip/StreamInflater.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <zlib.h>

namespace {

enum class Verdict
{
    End,     // the stream ended whole
    Invalid, // the bytes are no deflate stream
    RanOut,  // the input ended before the stream did
    PastCap, // it made more than kOutputCap before either
    Stalled, // StreamInflater took nothing and made nothing of the input it had
};

const char* Named(Verdict verdict)
{
    switch (verdict) {
    case Verdict::End:
        return "ends whole";
    case Verdict::Invalid:
        return "invalid";
    case Verdict::RanOut:
        return "runs out";
    case Verdict::PastCap:
        return "past the cap";
    case Verdict::Stalled:
        return "stalled";
    }
    return "?";
}

const char* Named(korvane::StreamInflater::Result result)
{
    switch (result) {
    case korvane::StreamInflater::Result::More:
        return "going on";
    case korvane::StreamInflater::Result::End:
        return "ending whole";
    case korvane::StreamInflater::Result::Invalid:
        return "invalid";
    }
    return "?";
}

struct Opinion
{
    Verdict verdict = Verdict::RanOut;
    std::uint64_t made = 0;
    std::uint32_t crc = 0;
    // Where the stream ends in the input, once it ends whole.
    std::size_t end = 0;

    // Takes in what came out; false once that passes the cap.
    bool add(const void* out, std::size_t size)
    {
        crc = static_cast<std::uint32_t>(
            crc32(crc, static_cast<const Bytef*>(out), static_cast<uInt>(size)));
        made += size;
        return made <= kOutputCap;
    }

    static constexpr std::uint64_t kOutputCap = 1024 * 1024;
};

// 0 stands for all the input at once. Small sizes end the stream
// within the 8 bytes that ISA-L reads ahead; the large ones straddle its
// buffers and the window.
constexpr std::array<std::size_t, 16> kPieceSizes{0, 1,  2,  3,  4,   5,    7,     8,
                                                  9, 15, 16, 17, 255, 4096, 65535, 65537};

// ISA-L moves its 32 KiB of history on every call, which AddressSanitizer's
// memmove does a byte at a time: a long input comes in at most this many
// pieces, larger ones than picked, so that runs stay fast.
constexpr std::size_t kMostPieces = 512;

// How many bytes a piece of the picked size is, for an input of `size`.
std::size_t PieceSize(std::size_t picked, std::size_t size)
{
    return picked == 0 ? size : std::max(picked, (size + kMostPieces - 1) / kMostPieces);
}

Opinion AskStreamInflater(korvane::StreamInflater& inflater, std::string_view input,
                          std::size_t firstPiece, std::size_t secondPiece)
{
    Opinion opinion;
    std::size_t arrived = 0;
    std::size_t at = 0; // where the next byte for the inflater is
    for (std::size_t pieces = 0;;) {
        // As the walk does: what has arrived and is not taken is offered
        // again; with nothing of it left, only held output calls again.
        if (at == arrived && !inflater.mayHoldOutput()) {
            if (arrived == input.size())
                return opinion;
            const std::size_t piece = pieces++ % 2 == 0 ? firstPiece : secondPiece;
            arrived = std::min(input.size(), arrived + piece);
        }
        const std::string_view offered = input.substr(at, arrived - at);
        const korvane::StreamInflater::Step step = inflater.inflate(offered);
        if (step.taken > offered.size())
            std::fprintf(stderr,
                         "StreamInflater, %s, took %zu bytes of the %zu it was given from input "
                         "byte %zu, in pieces of %zu and %zu bytes by turns\n",
                         Named(step.result), step.taken, offered.size(), at, firstPiece,
                         secondPiece);
        FUZZ_CHECK(step.taken <= offered.size());
        FUZZ_CHECK(step.out.size() <= 64 * 1024);
        at += step.taken;
        if (const std::size_t back = step.givenBack.size(); back > 0) {
            // Only the end gives back, and then only bytes of earlier pieces,
            // which must be the input's own.
            const bool theInputs = step.result == korvane::StreamInflater::Result::End &&
                                   step.taken == 0 && back <= at &&
                                   input.substr(at - back, back) == step.givenBack;
            if (!theInputs)
                std::fprintf(stderr,
                             "StreamInflater, %s, took %zu bytes and gave back %zu before input "
                             "byte %zu that are not the input's, in pieces of %zu and %zu bytes "
                             "by turns\n",
                             Named(step.result), step.taken, back, at, firstPiece, secondPiece);
            FUZZ_CHECK(theInputs);
            at -= back;
        }
        if (!opinion.add(step.out.data(), step.out.size())) {
            opinion.verdict = Verdict::PastCap;
            return opinion;
        }
        switch (step.result) {
        case korvane::StreamInflater::Result::End:
            opinion.verdict = Verdict::End;
            opinion.end = at;
            return opinion;
        case korvane::StreamInflater::Result::Invalid:
            opinion.verdict = Verdict::Invalid;
            return opinion;
        case korvane::StreamInflater::Result::More:
            // The walk gives up on an inflater that goes nowhere.
            if (!offered.empty() && step.taken == 0 && step.out.empty()) {
                opinion.verdict = Verdict::Stalled;
                return opinion;
            }
            break;
        }
    }
}

// The whole input at once, through a window as large as the walk's.
Opinion AskZlib(std::string_view input)
{
    z_stream stream{};
    FUZZ_CHECK(inflateInit2(&stream, -MAX_WBITS) == Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    static std::array<Bytef, 64 * 1024> window;
    Opinion opinion;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = window.data();
        stream.avail_out = static_cast<uInt>(window.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (!opinion.add(window.data(), window.size() - stream.avail_out)) {
            opinion.verdict = Verdict::PastCap;
            inflateEnd(&stream);
            return opinion;
        }
    }
    switch (result) {
    case Z_STREAM_END:
        opinion.verdict = Verdict::End;
        opinion.end = stream.total_in;
        break;
    case Z_DATA_ERROR:
        opinion.verdict = Verdict::Invalid;
        break;
    default:
        // Z_BUF_ERROR: no progress was possible, with all the input taken.
        FUZZ_CHECK(result == Z_BUF_ERROR && stream.avail_in == 0);
        opinion.verdict = Verdict::RanOut;
        break;
    }
    inflateEnd(&stream);
    return opinion;
}

// Where the input stops soon after a fault, one may say "more" where the
// other has found it: ISA-L reads a dynamic block's header whole before it
// looks at its codes, while zlib rejects a code as soon as its lengths are
// in, but reads lengths with a code-length code that has none before it
// rejects that. With the input going on past any header, both must find
// the bytes invalid.
bool NoticedApart(const Opinion& ours, const Opinion& zlib)
{
    return (ours.verdict == Verdict::RanOut && zlib.verdict == Verdict::Invalid) ||
           (ours.verdict == Verdict::Invalid && zlib.verdict == Verdict::RanOut);
}

// More than any block header takes.
constexpr std::size_t kGoingOn = 1024;

void Compare(const Opinion& ours, const Opinion& zlib, std::size_t firstPiece,
             std::size_t secondPiece, bool wentOn)
{
    bool agree = ours.verdict == zlib.verdict;
    if (agree && ours.verdict == Verdict::End)
        agree = ours.made == zlib.made && ours.crc == zlib.crc && ours.end == zlib.end;
    else if (ours.verdict == Verdict::PastCap || zlib.verdict == Verdict::PastCap)
        agree = ours.verdict != Verdict::End && zlib.verdict != Verdict::End;
    if (!agree) {
        const auto say = [](const char* who, const Opinion& opinion) {
            std::fprintf(stderr, "%s: %s, %llu bytes made, CRC-32 %08x", who,
                         Named(opinion.verdict), static_cast<unsigned long long>(opinion.made),
                         opinion.crc);
            if (opinion.verdict == Verdict::End)
                std::fprintf(stderr, ", the stream ends at input byte %zu", opinion.end);
            std::fprintf(stderr, "\n");
        };
        std::fprintf(stderr,
                     "StreamInflater and zlib disagree, the input in pieces of %zu and %zu "
                     "bytes by turns%s\n",
                     firstPiece, secondPiece,
                     wentOn ? ", after it went on with zero bytes past any header" : "");
        say("StreamInflater", ours);
        say("zlib", zlib);
    }
    FUZZ_CHECK(agree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t firstPiece = kPieceSizes[data[0] & 0xf];
    const std::size_t secondPiece = kPieceSizes[data[0] >> 4];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Opinion zlib = AskZlib(input);
    korvane::StreamInflater inflater;
    for (const auto& [first, second] :
         {std::pair(firstPiece, secondPiece), std::pair(secondPiece, firstPiece)}) {
        inflater.reset();
        const std::size_t size = input.size();
        const Opinion ours =
            AskStreamInflater(inflater, input, PieceSize(first, size), PieceSize(second, size));
        if (!NoticedApart(ours, zlib)) {
            Compare(ours, zlib, PieceSize(first, size), PieceSize(second, size), false);
            continue;
        }
        std::string longer(input);
        longer.append(kGoingOn, '\0');
        inflater.reset();
        const std::size_t longerFirst = PieceSize(first, longer.size());
        const std::size_t longerSecond = PieceSize(second, longer.size());
        Compare(AskStreamInflater(inflater, longer, longerFirst, longerSecond), AskZlib(longer),
                longerFirst, longerSecond, true);
    }
    return 0;
}
