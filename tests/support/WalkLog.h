// SPDX-License-Identifier: Apache-2.0
// A walk handler that writes every event as one line of text, so that two readings of the same
// bytes (the walk, and the load that tells what it reads) can be compared line by line, and the
// reports of the loader beside the problems of the walk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Stored.h"

namespace kestrel::fuzz {

class EventLog : public WalkHandler {
 public:
  std::vector<std::string> Lines;
  // The problems' reports (what the loader would report), in order.
  std::vector<std::string> Reports;

  void BeginFrame(const FrameEvent& E) override {
    Line("frame @" + N(E.Offset) + " payload @" + N(E.PayloadOffset) + " field " +
         std::string(E.Field) + " slot " + N(E.Slot) + " class " + Hex(E.Class) + " depth " +
         N(E.Depth) + " fate " + N(static_cast<int>(E.Fate)) + (E.Normalised ? " normalised" : ""));
  }
  void EndFrame(const FrameEvent& E, int64_t End) override {
    Line("end @" + N(E.Offset) + " .. " + N(End));
  }
  void Field(const FieldEvent& E) override {
    Line("field @" + N(E.Offset) + " " + std::string(E.Owner) + "." + std::string(E.Name) +
         " type " + N(static_cast<int>(E.Type)) + " x" + N(E.Count) + (E.IsText ? " text " : " ") +
         Hex({reinterpret_cast<const char*>(E.Bytes.data()), E.Bytes.size()}) +
         (E.Missing ? " missing" : "") + (E.Normalised ? " normalised" : ""));
  }
  void BeginArray(const ArrayEvent& E) override {
    Line("array @" + N(E.Offset) + " count " + N(E.Count) + " item " + N(E.ItemSize) +
         (E.HeaderMissing ? " cut" : "") + (E.Normalised ? " normalised" : "") +
         (E.ItemFields ? " fields " + N(static_cast<int64_t>(E.ItemFields->size())) : " raw"));
  }
  void Items(const ArrayEvent& E, int64_t First, std::span<const std::byte> Bytes) override {
    const auto Size = static_cast<std::size_t>(E.ItemSize);
    for (std::size_t I = 0; I * Size < Bytes.size(); ++I) {
      // An item by its length and a digest of its bytes: big items stay one short line.
      uint64_t Digest = 1469598103934665603ull;
      for (std::size_t B = 0; B < Size; ++B)
        Digest = (Digest ^ static_cast<uint8_t>(Bytes[I * Size + B])) * 1099511628211ull;
      Line("item " + N(First + static_cast<int64_t>(I)) + " " + N(static_cast<int64_t>(Digest)));
    }
  }
  void EndArray(const ArrayEvent& E, int64_t Taken) override {
    Line("array end @" + N(E.Offset) + " taken " + N(Taken));
  }
  void BeginSlots(const SlotsEvent& E) override {
    Line("slots @" + N(E.Offset) + " count " + N(E.Count) + (E.Missing ? " cut" : "") +
         (E.Normalised ? " normalised" : ""));
  }
  void EndSlots(const SlotsEvent& E, int32_t Read) override {
    Line("slots end @" + N(E.Offset) + " read " + N(Read));
  }
  void Problem(const ProblemEvent& E) override {
    if (!E.Report.empty()) Reports.emplace_back(E.Report);
    ++ProblemCount;
  }
  long ProblemCount = 0;

 private:
  // Lines past this many are counted, not kept: a hostile input may hold millions of frames.
  static constexpr std::size_t kKept = 100000;
  void Line(std::string L) {
    if (Lines.size() < kKept) Lines.push_back(std::move(L));
  }
  static std::string N(int64_t V) { return std::to_string(V); }
  static std::string Hex(std::string_view B) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string S;
    for (std::size_t I = 0; I < B.size() && I < 64; ++I) {
      S += kDigits[static_cast<uint8_t>(B[I]) >> 4];
      S += kDigits[static_cast<uint8_t>(B[I]) & 15];
    }
    if (B.size() > 64) S += "..+" + N(static_cast<int64_t>(B.size()));
    return S;
  }
};

}  // namespace kestrel::fuzz
