// Run-length packets of the native tiles. A packet header h stands for n = (h & 0x7F) + 1
// samples: with 0x80 set one value byte follows and repeats n times, otherwise n literal
// bytes follow. A run starts as soon as the samples in hand are two equal ones, or three equal
// ones at the end of a literal; packets hold at most 128 samples.
#include <cstring>

#include "imagefile/writer.h"

namespace {

constexpr size_t kMaxPacket = 128;

struct PacketSink {
    uint8_t* out;
    size_t length;
    size_t limit;  // the encoding must stay strictly below this many bytes

    bool run(size_t n, uint8_t value) {
        if (length + 2 >= limit) return false;
        out[length++] = uint8_t(0x80 | (n - 1));
        out[length++] = value;
        return true;
    }
    bool literal(const uint8_t* samples, size_t n) {
        if (length + 1 + n >= limit) return false;
        out[length++] = uint8_t(n - 1);
        memcpy(out + length, samples, n);
        length += n;
        return true;
    }
};

// Encodes one plane of contiguous samples; false as soon as the sink's limit is reached.
bool encodePlane(const uint8_t* s, size_t count, PacketSink& sink) {
    size_t i = 0;
    while (i < count) {
        size_t start = i++;
        if (i < count && s[i] == s[start]) {
            // Two equal samples in hand: a run, as long as it lasts.
            uint8_t v = s[start];
            size_t end = start + 2, cap = start + kMaxPacket < count ? start + kMaxPacket : count;
            while (end < cap && s[end] == v) ++end;
            if (!sink.run(end - start, v)) return false;
            i = end;
            continue;
        }
        // A literal: grows until three equal samples end it or it is full.
        bool ended = false;
        while (i < count) {
            if (i - start >= 2 && s[i] == s[i - 1] && s[i] == s[i - 2]) {
                if (!sink.literal(s + start, i - 2 - start)) return false;
                uint8_t v = s[i];
                size_t runStart = i - 2, end = i + 1;
                size_t cap = runStart + kMaxPacket < count ? runStart + kMaxPacket : count;
                while (end < cap && s[end] == v) ++end;
                if (!sink.run(end - runStart, v)) return false;
                i = end;
                ended = true;
                break;
            }
            if (i - start == kMaxPacket) {
                if (!sink.literal(s + start, kMaxPacket)) return false;
                ended = true;
                break;
            }
            ++i;
        }
        if (!ended && !sink.literal(s + start, i - start)) return false;
    }
    return true;
}

}  // namespace

size_t rleEncodeTile(const RlePlanes& planes, size_t rawLength, uint8_t* out, uint8_t* scratch) {
    const size_t count = planes.width * planes.height;
    PacketSink sink{out, 0, rawLength};
    for (int p = 0; p < planes.planeCount; ++p) {
        // Gather the plane's samples so the packet search runs over contiguous bytes.
        const uint8_t* src = planes.base + planes.offsets[p];
        uint8_t* d = scratch;
        for (size_t y = 0; y < planes.height; ++y) {
            const uint8_t* row = src + y * planes.rowStride;
            for (size_t x = 0; x < planes.width; ++x) *d++ = row[x * planes.pixelStride];
        }
        if (!encodePlane(scratch, count, sink)) return 0;
    }
    return sink.length;
}
