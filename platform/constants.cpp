#include "constants.h"

namespace zandelorix {

// Numbers the loader resolves; values start at zero, as the whole image does.
PlatformConstant platform_constants[kPlatformConstantCount] = {
    {22, 0}, {23, 0}, {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0},
    {29, 0}, {30, 0}, {31, 0}, {32, 0}, {33, 0}, {34, 0}, {35, 0},
    {36, 0}, {37, 0}, {38, 0}, {39, 0}, {40, 0}, {41, 0}, {280, 0},
    {42, 0}, {43, 0}, {44, 0}, {45, 0}, {46, 0},
};

}  // namespace zandelorix
