#pragma once

namespace corvana_runtime {

// A visitor made of lambdas, one per alternative: `std::visit(Overloaded{[](A&) {}, ...}, v)`.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace corvana_runtime
