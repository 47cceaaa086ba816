/*
 * Checks that a remembered login keeps its user name in the preferences and its password only in
 * protected storage. The fixture joins a preference file with a storage in memory that can refuse
 * to seal or to open. The tests call save() and load() and then look into both stores, also after
 * a clear password was planted in the preferences.
 */
#include "core/storage/remembered_account.h"
#include "core/storage/secure_storage.h"
#include "platform/preference_store.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Protected storage in memory, with switches for the ways it fails.
class MemoryStorage final : public SecureStorage {
public:
    bool sealingFails = false;
    QHash<QString, QString> values;

    std::optional<QString> read(const QString& name) override {
        if (!values.contains(name))
            return std::nullopt;
        return values.value(name);
    }
    // Throws before touching the map, so a failed write leaves the earlier value in place.
    void write(const QString& name, const QString& value) override {
        if (sealingFails)
            throw SecureStorageError("sealing failed");
        values.insert(name, value);
    }
    void remove(const QString& name) override { values.remove(name); }
};

const QString rememberKey = QStringLiteral("login_remember");
const QString usernameKey = QStringLiteral("login_username");
// The same name serves both stores: in the preferences it marks a clear copy, in the storage the
// sealed one.
const QString passwordName = QStringLiteral("login_password");
const QString secret = QStringLiteral("Mật khẩu 1");

// Members are built in the order they are declared: the preferences need the folder, and the
// account needs the preferences. The account also holds this, so a fixture has to stay where it
// was built.
struct Fixture {
    QTemporaryDir dir;
    SettingsPreferenceStore preferences{dir.path() + QStringLiteral("/prefs.ini")};
    MemoryStorage storage;
    bool storageOpens = true;
    RememberedAccount account{&preferences, [this]() -> SecureStorage& {
                                  // Read on every call, so a test can still change the switch
                                  // after the fixture is built.
                                  if (!storageOpens)
                                      throw SecureStorageError("key file unreadable");
                                  return storage;
                              }};

    void rememberedByAnOlderVersion() {
        preferences.setString(rememberKey, QStringLiteral("true"));
        preferences.setString(usernameKey, QStringLiteral("an"));
        preferences.setString(passwordName, secret);
    }
};

} // namespace

class TestRememberedAccount : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rememberedPairComesBackSealed() {
        Fixture f;
        f.account.save(true, QStringLiteral("an"), secret);
        QCOMPARE(f.preferences.getString(rememberKey), std::optional<QString>(QStringLiteral("true")));
        QVERIFY(!f.preferences.contains(passwordName));
        QCOMPARE(f.storage.read(passwordName), std::optional<QString>(secret));
        const auto saved = f.account.load();
        QVERIFY(saved);
        QCOMPARE(saved->username, QStringLiteral("an"));
        QCOMPARE(saved->password, secret);
    }

    void forgettingRemovesEveryTrace() {
        Fixture f;
        f.account.save(true, QStringLiteral("an"), secret);
        // Plants a clear copy beside the sealed one, so that forgetting has to clean both stores.
        f.preferences.setString(passwordName, secret);
        f.account.save(false, QStringLiteral("an"), secret);
        QVERIFY(!f.account.load());
        QVERIFY(!f.preferences.contains(rememberKey));
        QVERIFY(!f.preferences.contains(usernameKey));
        QVERIFY(!f.preferences.contains(passwordName));
        QVERIFY(f.storage.values.isEmpty());
    }

    void userNameWithoutTheFlagIsNotRemembered() {
        Fixture f;
        f.preferences.setString(usernameKey, QStringLiteral("an"));
        QVERIFY(!f.account.load());
    }

    void olderClearPasswordIsSealedOnFirstRead() {
        Fixture f;
        f.rememberedByAnOlderVersion();
        // load() does more than read here: it returns the clear password, seals it and deletes the
        // preference.
        QCOMPARE(f.account.load()->password, secret);
        QVERIFY(!f.preferences.contains(passwordName));
        QCOMPARE(f.storage.read(passwordName), std::optional<QString>(secret));
    }

    // When sealing is impossible the password is typed again next time; it
    // is never kept in clear.
    void clearPasswordGoesEvenWhenItCannotBeSealed_data() {
        QTest::addColumn<bool>("storageOpens");
        QTest::newRow("sealing fails") << true;
        QTest::newRow("storage does not open") << false;
    }

    void clearPasswordGoesEvenWhenItCannotBeSealed() {
        QFETCH(bool, storageOpens);
        Fixture f;
        // Has no effect in the row where the storage does not open, since the callback throws
        // before write() is reached.
        f.storage.sealingFails = true;
        f.storageOpens = storageOpens;

        f.rememberedByAnOlderVersion();
        QCOMPARE(f.account.load()->password, secret); // shown for this run
        QVERIFY(!f.preferences.contains(passwordName));

        // save() must drop a clear copy as well, even though its own attempt to seal fails.
        f.preferences.setString(passwordName, secret);
        f.account.save(true, QStringLiteral("an"), secret);
        QVERIFY(!f.preferences.contains(passwordName));
        QCOMPARE(f.account.load()->username, QStringLiteral("an"));
        // Nothing was sealed, so the account comes back with its user name and an empty password
        // instead of not at all.
        QVERIFY(f.account.load()->password.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRememberedAccount)
#include "tst_remembered_account.moc"
