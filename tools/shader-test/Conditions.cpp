// Evaluating the conditions of qualifiers and prefixes for Direct3D 9 at shader model 3.0.
#include "tools/shader-test/Conditions.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

namespace shader_test {
namespace {

// condition := and ('|' and)*      and := unary ('&' unary)*      unary := '!' unary | '(' condition ')' | term
class ConditionReader {
public:
    explicit ConditionReader(std::string_view text) : text_(text) {}

    // A leading part that parses is not enough: the whole text has to be used up, so "d3d9 )"
    // fails although "d3d9" alone reads as true.
    bool Read(bool& value) {
        if (!Or(value)) {
            return false;
        }
        SkipSpace();
        return at_ == text_.size();
    }

private:
    bool Or(bool& value) {
        if (!And(value)) {
            return false;
        }
        // The right side is parsed even when the value is already true, because at_ has to move
        // past it and an error there has to fail the whole condition.
        while (Accept('|')) {
            bool right = false;
            if (!And(right)) {
                return false;
            }
            value = value || right;
        }
        return true;
    }

    bool And(bool& value) {
        if (!Unary(value)) {
            return false;
        }
        while (Accept('&')) {
            bool right = false;
            if (!Unary(right)) {
                return false;
            }
            value = value && right;
        }
        return true;
    }

    // '!' recurses into Unary and not Or, so it binds to the next term or bracket only: "!d3d9 |
    // sm<4" is (!true) | (3.0 < 4), which is true.
    bool Unary(bool& value) {
        if (Accept('!')) {
            if (!Unary(value)) {
                return false;
            }
            value = !value;
            return true;
        }
        if (Accept('(')) {
            return Or(value) && Accept(')');
        }
        return Term(value);
    }

    // sm<4, sm>=4, sm>4, sm<=4, sm==4, or a tag.
    bool Term(bool& value) {
        SkipSpace();
        std::string word;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
            word += text_[at_++];
        }
        if (word.empty()) {
            return false;
        }
        // An unknown tag is false, not an error, which is why "!d3d12" holds here.
        if (word != "sm") {
            value = word == "d3d9";
            return true;
        }
        std::string comparison;
        // No space is skipped before the operator, so "sm <4" finds no operator and then no number
        // and fails. "sm< 4" reads, since strtod passes over leading space.
        while (at_ < text_.size() && (text_[at_] == '<' || text_[at_] == '>' || text_[at_] == '=')) {
            comparison += text_[at_++];
        }
        // strtod needs a terminating null, which a string_view does not promise, hence the copy.
        // How far end moved in it is how far at_ moves in text_.
        const std::string rest(text_.substr(at_));
        char* end = nullptr;
        const double model = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) {
            return false;
        }
        at_ += static_cast<std::size_t>(end - rest.c_str());
        if (comparison == "<") {
            value = kShaderModel < model;
        } else if (comparison == "<=") {
            value = kShaderModel <= model;
        } else if (comparison == ">") {
            value = kShaderModel > model;
        } else if (comparison == ">=") {
            value = kShaderModel >= model;
        } else if (comparison == "==" || comparison == "=") {
            value = kShaderModel == model;
        } else {
            return false;
        }
        return true;
    }

    void SkipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }

    bool Accept(char c) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// A failed read can leave value true, as "d3d9 &" does, so the result of Read is tested first.
bool ConditionHolds(std::string_view condition) {
    bool value = false;
    return ConditionReader(condition).Read(value) && value;
}

}  // namespace shader_test
