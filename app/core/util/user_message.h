#pragma once

#include <QString>

// What a screen tells the operator at its bottom edge. The kind is said by
// whoever writes the text, never guessed from its words.
struct UserMessage {
    enum class Kind { Info, Error };

    QString text;
    Kind kind = Kind::Info;
    int durationMs = 3000;
    // Take the place of the message on screen at once; otherwise wait for it.
    bool replaceCurrent = true;

    static UserMessage info(QString text, int durationMs = 3000) {
        return {std::move(text), Kind::Info, durationMs, true};
    }
    static UserMessage error(QString text, int durationMs = 3000) {
        return {std::move(text), Kind::Error, durationMs, true};
    }
};
