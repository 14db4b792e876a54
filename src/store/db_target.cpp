/*
 * Masks a target's connection text and password with *** in a message.
 */
#include "store/db_target.h"

#include "store/link_string.h"

namespace store {

std::string withoutSecret(std::string text, const DbTarget& target) {
    const auto hide = [&text](const std::string& secret) {
        if (secret.empty()) return;
        // The search resumes behind the three asterisks, so a secret that itself consists of
        // asterisks cannot loop forever.
        for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
            text.replace(pos, secret.size(), "***");
    };
    // The whole text goes first: once the password in it were masked, it would no longer match. A
    // SQLite path stays readable.
    if (target.backend != DbBackend::Sqlite) hide(target.connectString);
    hide(target.password);
    if (!target.password.empty()) hide(percentEncode(target.password));
    return text;
}

}  // namespace store
