/*
 * Produces the text of a user script that offers known user names as suggestions on web sign-in
 * pages. _loginHintScript wraps a fixed JavaScript body and puts the names in front of it as a
 * literal, while loginHintScriptOrigins builds the metadata block that lists the pages the script
 * applies to. Neither function keeps state; what the script remembers lives in the page's own
 * localStorage.
 */
#include "login_hint_script.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// JSON is valid JavaScript; escaping "<", ">" and "&" and the two line
// separators JavaScript does not allow in literals keeps the names inert
// wherever the text ends up.
QString jsonLiteral(const QStringList& names) {
    QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    json.replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
    json.replace(QLatin1Char('>'), QStringLiteral("\\u003e"));
    json.replace(QLatin1Char('&'), QStringLiteral("\\u0026"));
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}

// Merging puts newer names first, ignores case and stops at 8: Anna from the application plus anna
// and bo from the page give Anna, bo. The observer watches added and removed nodes, and filling
// the list is such a change, so apply() would trigger itself for ever if it rebuilt the list each
// time; comparing with the last rendered text ends that. Bursts of changes are gathered for 50 ms.
// Fields whose labels hint at a password or one-time code are never remembered, even when their
// type is text.
const char* const body = R"JS(
  var STORAGE_KEY = 'kalvor_sso_usernames';
  var MAX_HINTS = 8;
  var LIST_ID = '__kalvor_sso_account_hints';
  var USER_WORDS = ['user', 'username', 'email', 'login', 'account',
                    'tài khoản', 'tai khoan', 'đăng nhập', 'dang nhap'];
  var SECRET_WORDS = ['pass', 'pwd', 'mật khẩu', 'mat khau'];
  var USER_TYPES = ['', 'text', 'email', 'tel', 'search'];

  function normalize(value) {
    return value === undefined || value === null ? '' : String(value).trim();
  }
  function readPageList() {
    try {
      var raw = window.localStorage.getItem(STORAGE_KEY);
      var parsed = raw === null ? [] : JSON.parse(raw);
      if (!Array.isArray(parsed)) return [];
      return parsed.map(normalize).filter(function (v) { return v !== ''; });
    } catch (e) {
      return [];
    }
  }
  function merge(values) {
    var seen = {};
    var kept = [];
    var all = values.concat(readPageList());
    for (var i = 0; i < all.length && kept.length < MAX_HINTS; ++i) {
      var v = normalize(all[i]);
      var key = v.toLowerCase();
      if (v === '' || Object.prototype.hasOwnProperty.call(seen, key)) continue;
      seen[key] = true;
      kept.push(v);
    }
    try { window.localStorage.setItem(STORAGE_KEY, JSON.stringify(kept)); } catch (e) {}
    return kept;
  }

  var hints = merge(APP_NAMES);
  var rendered = null;

  function suggestionList() {
    var list = document.getElementById(LIST_ID);
    if (!list) {
      list = document.createElement('datalist');
      list.id = LIST_ID;
      document.documentElement.appendChild(list);
    }
    var text = JSON.stringify(hints);
    if (text !== rendered) {
      while (list.firstChild) list.removeChild(list.firstChild);
      hints.forEach(function (name) {
        var option = document.createElement('option');
        option.value = name;
        list.appendChild(option);
      });
      rendered = text;
    }
    return list;
  }
  function typeOf(input) {
    var type = input.getAttribute('type');
    return type === null ? 'text' : type.toLowerCase();
  }
  function isPassword(input) {
    return typeOf(input) === 'password';
  }
  function labelText(input) {
    return [input.getAttribute('name'), input.getAttribute('id'), input.getAttribute('autocomplete'),
            input.getAttribute('placeholder'), input.getAttribute('aria-label')]
        .map(function (v) { return v || ''; }).join(' ').toLowerCase();
  }
  // A password field stays one after a show-password toggle makes it text.
  function isSecret(input) {
    var autocomplete = (input.getAttribute('autocomplete') || '').toLowerCase();
    if (autocomplete.indexOf('password') >= 0 || autocomplete.indexOf('one-time-code') >= 0) return true;
    var text = [input.getAttribute('name'), input.getAttribute('id'), input.getAttribute('placeholder'),
                input.getAttribute('aria-label')].map(function (v) { return v || ''; }).join(' ').toLowerCase();
    if (input.labels) {
      for (var i = 0; i < input.labels.length; ++i) text += ' ' + (input.labels[i].textContent || '').toLowerCase();
    }
    return SECRET_WORDS.some(function (w) { return text.indexOf(w) >= 0; });
  }
  function isUserInput(input) {
    if (!(input instanceof HTMLInputElement)) return false;
    if (USER_TYPES.indexOf(typeOf(input)) < 0 || isSecret(input)) return false;
    var text = labelText(input);
    if (USER_WORDS.some(function (w) { return text.indexOf(w) >= 0; })) return true;
    var form = input.form;
    return !!form && !!form.querySelector('input[type="password" i]');
  }
  function setAttr(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }
  function remember(input) {
    if (!isUserInput(input)) return;
    var value = normalize(input.value);
    if (value === '') return;
    hints = merge([value].concat(hints));
    suggestionList();
  }

  var applying = false;
  function apply() {
    if (applying || !document.documentElement) return;
    applying = true;
    try {
      var list = suggestionList();
      Array.prototype.forEach.call(document.querySelectorAll('form'), function (form) {
        if (!form.getAttribute('autocomplete')) setAttr(form, 'autocomplete', 'on');
      });
      Array.prototype.forEach.call(document.querySelectorAll('input'), function (input) {
        if (isPassword(input)) {
          setAttr(input, 'autocomplete', 'current-password');
        } else if (isUserInput(input)) {
          setAttr(input, 'autocomplete', 'username');
          setAttr(input, 'autocapitalize', 'none');
          setAttr(input, 'spellcheck', 'false');
          setAttr(input, 'list', list.id);
        }
      });
    } finally {
      applying = false;
    }
  }
  var pending = false;
  function requestApply() {
    if (pending) return;
    pending = true;
    setTimeout(function () { pending = false; apply(); }, 50);
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (!form || !form.querySelectorAll) return;
    var inputs = form.querySelectorAll('input');
    for (var i = 0; i < inputs.length; ++i) {
      if (isUserInput(inputs[i])) { remember(inputs[i]); break; }
    }
  }, true);
  document.addEventListener('change', function (event) {
    if (event.target instanceof HTMLInputElement) remember(event.target);
  }, true);

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { apply(); }, { once: true });
  } else {
    apply();
  }
  (function watch() {
    if (!document.documentElement) { setTimeout(watch, 10); return; }
    new MutationObserver(function () { requestApply(); })
        .observe(document.documentElement, { childList: true, subtree: true });
    apply();
  })();
)JS";

} // namespace

// The function wrapper keeps the script's variables out of the page's global scope, and APP_NAMES
// must come before the body, which reads it at once. The body is decoded as UTF-8 because its word
// lists contain Vietnamese letters. Its submit and change listeners run in the capture phase, so
// they still see an event whose propagation the page stops further down.
QString _loginHintScript(const QStringList& usernames) {
    return QStringLiteral("(function () {\n  'use strict';\n  var APP_NAMES = ") + jsonLiteral(usernames) +
           QStringLiteral(";\n") + QString::fromUtf8(body) + QStringLiteral("})();\n");
}

QString loginHintScriptOrigins(const QList<QUrl>& pages) {
    QStringList matches;
    for (const QUrl& page : pages) {
        // QUrl returns the scheme in lower case, so plain comparisons are enough. The encoded form
        // of the host turns international names into ASCII.
        const QString scheme = page.scheme();
        const QString host = page.host(QUrl::FullyEncoded);
        // Pages that are not http or https, or that have no host, are left out without stopping
        // the rest.
        if (!page.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
            host.isEmpty())
            continue;
        // A host from QUrl holds no blank or line break that could end the line.
        const QString port = page.port() >= 0 ? QStringLiteral(":%1").arg(page.port()) : QString();
        // port() is -1 when the address names none, and then no port is written. Passing all three
        // values in one arg() call fills them in a single pass, so a percent sign in one value
        // cannot be mistaken for a placeholder.
        const QString match = QStringLiteral("// @match %1://%2%3/*\n").arg(scheme, host, port);
        if (!matches.contains(match))
            matches << match;
    }
    // With no usable page the result is an empty string rather than a block without matches, so a
    // caller can tell the two apart.
    if (matches.isEmpty())
        return {};
    return QStringLiteral("// ==UserScript==\n") + matches.join(QString()) +
           QStringLiteral("// ==/UserScript==\n");
}
