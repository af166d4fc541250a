// SPDX-License-Identifier: Apache-2.0
// The form in which the model reader hands its result to the host through a pipe: a model
// (TModelGraph) or the reason it could not give one. Writer and checker sit together in
// ModelWire.cpp; the layout is the table there.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/formats/assimp/ModelGraph.h"

namespace kestrel {

// How the reader ends when it writes no answer; any other end is a crash or a limit.
constexpr int kReaderOutOfMemory = 3;  // its memory limit was reached
constexpr int kReaderMisused = 4;      // not run as the host runs it
constexpr int kReaderUnconfined = 5;   // it could not confine itself, and read nothing

// Most bytes a result may take; the host stops reading (and the reader) past it.
constexpr std::size_t kMaxWireBytes = std::size_t{512} << 20;
// Most bytes of a name and of a refusal's text.
constexpr std::size_t kMaxWireName = 4096;

// The result in its wire form.
std::string EncodeModel(const TModelGraph& Model);
// A refusal in its wire form: Why (UTF-8, cut to kMaxWireName bytes) is what the reader says.
std::string EncodeRefusal(std::string_view Why);

// Damaged wire bytes: what is wrong and where.
class TWireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the reader said: a model, or (Model empty) its refusal.
struct TReaderAnswer {
  std::optional<TModelGraph> Model;
  std::string Refusal;
};

// Checks all of Bytes and gives what they hold. Every count is weighed against the bytes left
// before anything is made of it, every index against its list, and a child against its
// parent's index; trailing bytes are damage too. Throws TWireError saying what is wrong at which
// byte; nothing partial is given.
TReaderAnswer DecodeAnswer(std::string_view Bytes);

}  // namespace kestrel
