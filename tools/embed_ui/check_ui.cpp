// Build step: fails when the script hashes recorded for the pages' security
// policy differ from the digests of the embedded bytes.

#include <iostream>

#include "app/shell/ui/assets.hpp"

int main() {
    try {
        auto faults = qm::app::ui::check_embedded_hashes();
        for (const auto& f : faults) std::cerr << "check_ui: " << f << "\n";
        return faults.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "check_ui: " << e.what() << "\n";
        return 1;
    }
}
