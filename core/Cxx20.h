// SPDX-License-Identifier: Apache-2.0
// Included first by every header a host includes: they are written in C++20 (concepts,
// consteval, std::span), and an older standard would otherwise fail deep inside them.
#pragma once

#if __cplusplus < 202002L
#error "Kestrel's headers need C++20 (-std=c++20)"
#endif
