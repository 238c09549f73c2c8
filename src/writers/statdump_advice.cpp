// The advice on the writer's value-change block size, printed at the end of
// the analysis of a format-5.0 file: the size to set when the value-change
// blocks take much of the file and compress poorly, then the fixed
// questions and answers. Standard error.
#include <cstdio>

#include "writers/statdump.h"

namespace {

constexpr int kSizesKB[] = {32, 64, 128, 256, 512, 1024, 2048};
constexpr int kSizeCount = sizeof kSizesKB / sizeof kSizesKB[0];

// Steps up the size list, by ratio bucket (rows) and share bucket (columns).
constexpr int kSteps[5][5] = {
    {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, {4, 3, 2, 2, 0}, {5, 4, 4, 3, 0},
};

int RatioBucket(float ratio) {
    if (ratio > 50) return 0;
    if (ratio > 20) return 1;
    if (ratio > 10) return 2;
    if (ratio > 5) return 3;
    return 4;  // 5 or less, or not a number
}

int ShareBucket(float share) {
    if (share > 90) return 0;
    if (share > 75) return 1;
    if (share > 50) return 2;
    if (share > 20) return 3;
    return 4;
}

}  // namespace

void AdviseVCBlkSize(int current_kb, float share, float ratio) {
    int current = 0;
    for (int i = 0; i < kSizeCount; ++i)
        if (kSizesKB[i] == current_kb) current = i;
    const int step = kSteps[RatioBucket(ratio)][ShareBucket(share)];
    if (step == 0) {
        std::fprintf(stderr, "Current value change block size (%d K) is good\n", current_kb);
        return;
    }
    const int at = current + step;
    const int advised = at < kSizeCount ? kSizesKB[at] : kSizesKB[kSizeCount - 1];
    std::fprintf(stderr, "The value change block size is recommended to set to (%d K)\n\n", advised);
    std::fprintf(stderr, "--------------------------------------\n");
    std::fprintf(stderr, "Usage:\n");
    std::fprintf(stderr, "setenv HALCO_QWAX_VC_BLK_SIZE %d\n", advised);
    std::fprintf(stderr, "--------------------------------------\n\n");
    PrintVCBlkSizeQA();
}

void PrintVCBlkSizeQA() {
    std::fprintf(stderr, "Q: Is it possible that the size of QWAX v5.0 bigger than v4.3?\n");
    std::fprintf(stderr, "A: In some special cases (less than 5%%), it is possible.\n\n");
    std::fprintf(stderr, "Q: Can we have a scheme to improve it?\n");
    std::fprintf(stderr, "A: Yes, you can adjust the value change block size and re-dump it.\n\n");
    std::fprintf(stderr, "Q: How to adjust the value change block size?\n");
    std::fprintf(stderr, "A: Please follow the recommendations below.\n\n");
    std::fprintf(stderr, "Q: What can we get from the environment variable?\n");
    std::fprintf(stderr, "A: You can get the chance to improve the compression ratio with a larger number\n\n");
    std::fprintf(stderr, "Q: Does the enviroment have side effects?\n");
    std::fprintf(stderr, "A: Yes, the reading performance might suffer in some usages.\n");
    std::fprintf(stderr, "   For most cases, the default value 64 will get good enough compression ratio.\n");
    std::fprintf(stderr, "   That is why we do not use a bigger value as the default value.\n\n");
    std::fprintf(stderr, "Q: Can I decide the value before dumping?\n");
    std::fprintf(stderr, "A: The compression ratio is highly related to the value pattern.\n");
    std::fprintf(stderr, "   We can not recommend the best value before dumping.\n");
    std::fprintf(stderr, "   But in cases that you need a small QWAX size, you can use a bigger value at the beginning.\n");
}
