// TO THE ENGINEER OF index/: read /tmp/task_index.md (your full task) first. This header is the API
// the driver already calls; implement it (replace this note with the contract comment).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
using BtreeStatus = int16_t;
void BtreeWorkSize(uint16_t keyLength, uint16_t order, uint16_t heightFactor, uint16_t& words);
void BtreeOpen(std::string_view fileName, uint16_t keyLength, uint16_t order, uint16_t heightFactor,
               std::span<uint16_t> workArea, BtreeStatus& status);
void BtreeFind(uint16_t prefixLength, std::string& key, std::span<uint16_t> workArea,
               int32_t& recordNumber, BtreeStatus& status);
void BtreeInsert(std::string_view key, std::span<uint16_t> workArea, int32_t& recordNumber,
                 BtreeStatus& status);
void BtreeClose(std::span<uint16_t> workArea, BtreeStatus& status);
enum class BtreeLockKind { Shared, Exclusive, Unlock };
[[nodiscard]] BtreeStatus BtreeLock(std::span<uint16_t> workArea, BtreeLockKind kind);
[[nodiscard]] BtreeStatus BtreeReloadHeader(std::span<uint16_t> workArea);
