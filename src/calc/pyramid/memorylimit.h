#pragma once
#include <cstdint>
#include <string>

// How much memory a pyramid may take, and what the user is told when one
// cannot be had.

// The smaller of the memory available now and half the machine's memory.
uint64_t DefaultMemoryLimit();

// The message of an image whose pyramid cannot be had in memory.
std::string TooLargeMessage(uint64_t width, uint64_t height);
// The message of an image whose pyramid fits neither in memory nor on disc.
std::string NoDiscSpaceMessage(uint64_t width, uint64_t height);
