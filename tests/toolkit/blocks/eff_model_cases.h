// Written by eff_model.py; do not edit.
#pragma once
#include <cstdint>

struct EffWordCase { std::uint32_t word, dark, bright; };
inline constexpr EffWordCase kEffWordCases[] = {
    {0xFF204060, 0xFF102030, 0xFF90A0B0},
    {0x00FFFFFF, 0x007F7F7F, 0x00FFFFFF},
    {0x80000000, 0xC0000000, 0xC0808080},
    {0x80FFFFFF, 0xC07F7F7F, 0xC0FFFFFF},
    {0xFFFFFFFF, 0xFF7F7F7F, 0xFFFFFFFF},
    {0x00000000, 0x00000000, 0x00808080},
    {0x7F010203, 0x3F000101, 0x3F808181},
    {0x12345678, 0x091A2B3C, 0x099AABBC},
    {0xFEDCBA98, 0xFF6E5D4C, 0xFFEEDDCC},
    {0x01FF00FF, 0x007F007F, 0x00FF80FF},
};

struct EffBandCase { int width, height, row_length, bw, bh; std::uint32_t dark_sum, bright_sum; };
inline constexpr EffBandCase kEffBandCases[] = {
    {7, 5, 9, 0, 0, 0xA88670F8, 0xA88670F8},
    {7, 5, 9, 2, 1, 0x37B1B197, 0x56D0CF97},
    {7, 5, 9, 7, 5, 0x13282E1F, 0x95AAAF1F},
    {7, 5, 9, 9, 9, 0x13282E1F, 0x95AAAF1F},
    {6, 6, 6, 3, 3, 0xD0E67E0C, 0x1F34CB0C},
    {5, 4, 8, 1, 2, 0x4CB4F41A, 0xE34B8A1A},
};
