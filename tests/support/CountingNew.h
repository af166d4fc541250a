// SPDX-License-Identifier: Apache-2.0
// A program that links CountingNew.cpp counts every allocation made through operator new, so
// that a test or a benchmark can show that some code allocates nothing.
#pragma once

namespace kestrel::test {

// Calls of any form of operator new in this program so far, stored objects' among them (the
// core's pools are off in such a program).
long long NewCalls();

}  // namespace kestrel::test
