/*
 * Checks the sealed storage of secrets in a preference file, the protector that seals them and the
 * history of user names. A written value goes to the protector as bytes, and the resulting blob is
 * kept as Base64 under a prefixed key; reading takes the same way back and gives nothing if a step
 * fails. The tests use the platform's protector, which outside Windows keeps a key file in the
 * test's folder, or a fake one where sealing must fail on demand. All of them share one temporary
 * folder that init() clears.
 */
#include "core/storage/data_protector.h"
#include "core/storage/dpapi_secure_storage.h"
#include "core/storage/secure_storage.h"
#include "core/storage/sso_login_hints.h"
#include "platform/known_folders.h"
#include "platform/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

const QString vietnameseSecret = QStringLiteral("Mật khẩu: Trần Thị Bình ✓");

// Answers with one folder for every kind, so the key file lands in the test's folder whichever
// kind the protector asks for.
class FolderKnownFolders final : public KnownFolders {
public:
    explicit FolderKnownFolders(QString folder)
        : _folder(std::move(folder)) {}
    QString applicationSupport() const override { return _folder; }
    QString downloads() const override { return _folder; }
    QString documents() const override { return _folder; }
    QString temporary() const override { return _folder; }

private:
    QString _folder;
};

// The folders object is a temporary and is gone after the return, so the protector must take what
// it needs during this call. Outside Windows the call throws SecureStorageError when the key file
// cannot be used.
std::unique_ptr<DataProtector> protectorIn(const QString& folder) {
    return createPlatformDataProtector(FolderKnownFolders(folder));
}

// Reversible and switchable, to see what the storage does when sealing fails.
class FakeProtector final : public DataProtector {
public:
    bool failProtect = false;
    std::optional<QByteArray> protect(const QByteArray& plain) override {
        if (failProtect)
            return std::nullopt;
        return QByteArrayLiteral("sealed:") + plain;
    }
    std::optional<QByteArray> unprotect(const QByteArray& blob) override {
        if (!blob.startsWith("sealed:"))
            return std::nullopt;
        // Seven is the length of "sealed:" and has to change together with that prefix.
        return blob.mid(7);
    }
};

// Every call fails, as a store on a broken disk or registry might.
class ThrowingPreferenceStore final : public PreferenceStore {
public:
    std::optional<QString> getString(const QString&) const override { throw std::runtime_error("broken"); }
    std::optional<QStringList> getStringList(const QString&) const override {
        throw std::runtime_error("broken");
    }
    bool setString(const QString&, const QString&) override { throw std::runtime_error("broken"); }
    bool setStringList(const QString&, const QStringList&) override { throw std::runtime_error("broken"); }
    bool remove(const QString&) override { throw std::runtime_error("broken"); }
    bool contains(const QString&) const override { throw std::runtime_error("broken"); }
};

// A file that cannot be opened also gives empty bytes, so a check that something is not in the
// file needs a check for content first.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Says how a row's payload becomes the stored text. StoreAsIs writes it unchanged; the other kinds
// seal it and encode it as Base64, and the last two then damage that text in one place.
enum class Tamper { StoreAsIs, SealAsIs, SealThenFlipCharacter, SealThenInsertNonBase64 };

} // namespace

// A QTest column travels through QVariant, which has to know the type. The macro belongs at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Tamper)

class TestSecureStorage : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    QString iniPath() const { return _dir.filePath(QStringLiteral("settings.ini")); }
    QString keyFolder() const { return _dir.filePath(QStringLiteral("support")); }
    // Repeats the file name the protector uses. If the two differ, the key file tests look at the
    // wrong path.
    QString keyPath() const { return keyFolder() + QStringLiteral("/secure-storage.key"); }

private Q_SLOTS:
    // QTest calls this before every row, not just once per test. The folder lives as long as the
    // test object, so without the clearing a row would find the entry and the key of the row
    // before it.
    void init() {
        QVERIFY(_dir.isValid());
        QFile::remove(iniPath());
        QDir(keyFolder()).removeRecursively();
    }

    void roundTripReplaceAndRemove_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("Vietnamese") << vietnameseSecret;
        // An empty secret has to come back as a value and must not be mistaken for a missing one.
        QTest::newRow("empty") << QString();
        // Neither the mark nor the outer spaces may be trimmed or swallowed while the text is
        // converted to bytes and back.
        QTest::newRow("leading byte-order mark and spaces") << QStringLiteral("\uFEFF  pass  ");
    }

    void roundTripReplaceAndRemove() {
        QFETCH(QString, value);
        SettingsPreferenceStore preferences(iniPath());
        DpapiSecureStorage storage(preferences, protectorIn(keyFolder()));

        QCOMPARE(storage.read(QStringLiteral("password")), std::nullopt);
        storage.write(QStringLiteral("password"), QStringLiteral("old"));
        storage.write(QStringLiteral("password"), value);
        QCOMPARE(storage.read(QStringLiteral("password")), value);

        storage.remove(QStringLiteral("password"));
        QCOMPARE(storage.read(QStringLiteral("password")), std::nullopt);
        QVERIFY(!preferences.contains(QStringLiteral("dpapi_secure:password")));
        // Removing a name that was never stored is allowed and must not throw.
        storage.remove(QStringLiteral("never-written"));
    }

    void nothingInClearOnDisk() {
        SettingsPreferenceStore preferences(iniPath());
        DpapiSecureStorage storage(preferences, protectorIn(keyFolder()));
        storage.write(QStringLiteral("password"), vietnameseSecret);

        QVERIFY(preferences.contains(QStringLiteral("dpapi_secure:password")));
        QVERIFY(!preferences.contains(QStringLiteral("password")));

        const QByteArray raw = fileBytes(iniPath());
        QVERIFY(!raw.isEmpty());
        QVERIFY(!raw.contains(vietnameseSecret.toUtf8()));
        // The first line is the section heading of the ini file. What remains must be the one
        // sealed entry, so a second copy under another key would be noticed.
        const QList<QByteArray> entries = raw.trimmed().split('\n').mid(1);
        QCOMPARE(entries.size(), 1);
        // The store escapes ':' in keys and QSettings escapes that escape again,
        // so only the readable parts of the key are looked for.
        const QByteArray entryKey = entries.first().left(entries.first().indexOf('='));
        QVERIFY2(entryKey.startsWith("dpapi_secure%") && entryKey.endsWith("password"), entryKey.constData());

        // A plain Base64 of the value would pass the checks above.
        const QString stored =
            preferences.getString(QStringLiteral("dpapi_secure:password")).value_or(QString());
        // With this option a character outside the alphabet makes the decoding fail, where the
        // default would skip it.
        const auto decoded =
            QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        QVERIFY(!decoded.decoded.contains(vietnameseSecret.toUtf8()));
    }

    void unreadableEntryReadsAsNoneAndStays_data() {
        QTest::addColumn<Tamper>("tamper");
        QTest::addColumn<QByteArray>("payload");

        QTest::newRow("empty entry") << Tamper::StoreAsIs << QByteArray();
        QTest::newRow("not Base64") << Tamper::StoreAsIs << QByteArray("not Base64 at all!");
        // Valid Base64, but it decodes to only 3 bytes, so the protector has to check the length
        // before it takes the blob apart.
        QTest::newRow("Base64 of a blob too short") << Tamper::StoreAsIs << QByteArray("AAAA");
        QTest::newRow("one Base64 character changed")
            << Tamper::SealThenFlipCharacter << vietnameseSecret.toUtf8();
        QTest::newRow("stray character in valid Base64")
            << Tamper::SealThenInsertNonBase64 << vietnameseSecret.toUtf8();
        // This payload and the three after it are sealed properly and open without error, so only
        // a strict UTF-8 check on the opened bytes can refuse them. A lenient conversion would
        // return replacement characters as if they were the password.
        QTest::newRow("sealed bytes not UTF-8") << Tamper::SealAsIs << QByteArray("ab\xff\xfe");
        // 0xE1 opens a sequence of three bytes, and the third is missing.
        QTest::newRow("sealed UTF-8 cut mid-character") << Tamper::SealAsIs << QByteArray("Tr\xe1\xba");
        QTest::newRow("sealed overlong UTF-8") << Tamper::SealAsIs << QByteArray("\xc0\xaf");
        QTest::newRow("sealed UTF-8 surrogate") << Tamper::SealAsIs << QByteArray("\xed\xa0\x80");
    }

    void unreadableEntryReadsAsNoneAndStays() {
        QFETCH(Tamper, tamper);
        QFETCH(QByteArray, payload);

        SettingsPreferenceStore preferences(iniPath());
        // The same protector seals the entry here and opens it later inside the storage, so the
        // damage is the only reason for a refusal and not a different key.
        auto protector = protectorIn(keyFolder());
        QString stored = QString::fromLatin1(payload);
        if (tamper != Tamper::StoreAsIs) {
            const auto sealed = protector->protect(payload);
            QVERIFY(sealed);
            stored = QString::fromLatin1(sealed->toBase64());
        }
        // The new character is valid Base64 too, so the text still decodes to the same length and
        // only the seal can reveal the change.
        if (tamper == Tamper::SealThenFlipCharacter)
            stored[10] = stored[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        // The asterisk is outside the Base64 alphabet. A decoder that skips it would recover the
        // undamaged blob, so this row passes only with strict decoding.
        if (tamper == Tamper::SealThenInsertNonBase64)
            stored.insert(10, QLatin1Char('*'));
        const QString key = QStringLiteral("dpapi_secure:password");
        QVERIFY(preferences.setString(key, stored));

        DpapiSecureStorage storage(preferences, std::move(protector));
        QCOMPARE(storage.read(QStringLiteral("password")), std::nullopt);
        // Reading must not delete or rewrite what it cannot open; a later read with the right key
        // could still succeed.
        QCOMPARE(preferences.getString(key), stored);
    }

    void failedSealKeepsTheOldValue() {
        SettingsPreferenceStore preferences(iniPath());
        auto fake = std::make_unique<FakeProtector>();
        // Taken before the move. The storage then owns the same object, so the switch can still be
        // thrown through this reference.
        FakeProtector& protector = *fake;
        DpapiSecureStorage storage(preferences, std::move(fake));
        storage.write(QStringLiteral("token"), QStringLiteral("first"));

        protector.failProtect = true;
        // Sealing has to come before the preference is overwritten, or the failed write would cost
        // the old value.
        QVERIFY_THROWS_EXCEPTION(SecureStorageError,
                                 storage.write(QStringLiteral("token"), QStringLiteral("second")));
        QCOMPARE(storage.read(QStringLiteral("token")), QStringLiteral("first"));
    }

    void keyFileCreatedPrivateAndReused() {
#ifdef Q_OS_WIN
        QSKIP("the data-protection API keeps no key file");
#endif
        SettingsPreferenceStore preferences(iniPath());
        // This storage and its protector are gone at the end of the statement, so the second
        // storage below can get the key only from the file.
        DpapiSecureStorage(preferences, protectorIn(keyFolder()))
            .write(QStringLiteral("password"), vietnameseSecret);

        const QFileInfo key(keyPath());
        QVERIFY(key.isFile());
        QCOMPARE(key.size(), 32);
        // Qt also reports what the current user may do, as ReadUser and WriteUser. These are
        // masked out; the rest must be read and write for the owner, with nothing for group or
        // others.
        QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // Hidden files are listed too, so a temporary file left from creating the key would appear
        // as a second entry.
        QCOMPARE(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{key.fileName()});
        const QByteArray keyBytes = fileBytes(keyPath());

        SettingsPreferenceStore reopened(iniPath());
        DpapiSecureStorage storage(reopened, protectorIn(keyFolder()));
        QCOMPARE(storage.read(QStringLiteral("password")), vietnameseSecret);
        // A protector that made a new key at each start could not open the older entry, so the
        // file must keep its bytes.
        QCOMPARE(fileBytes(keyPath()), keyBytes);
    }

    void sealsWithFreshNonceAndOpensOnlyWithItsKey() {
#ifdef Q_OS_WIN
        QSKIP("the data-protection API keeps no key file");
#endif
        auto protector = protectorIn(keyFolder());
        const QByteArray plain = vietnameseSecret.toUtf8();
        const auto first = protector->protect(plain);
        const auto second = protector->protect(plain);
        QVERIFY(first && second);
        // A blob is 40 bytes longer than its text: 24 in front that are new for each call, and 16
        // more. The text itself is not padded.
        QCOMPARE(first->size(), 24 + 16 + plain.size());
        QVERIFY(first->left(24) != second->left(24));
        QCOMPARE(protector->unprotect(*first), plain);
        // 39 bytes are one short of that overhead, so not even an empty text could be inside.
        QCOMPARE(protector->unprotect(first->left(39)), std::nullopt);

        QTemporaryDir otherFolder;
        QVERIFY(otherFolder.isValid());
        SettingsPreferenceStore preferences(iniPath());
        // Seals the entry under the key of another folder, so the intact blob meets a protector
        // with a different key below.
        DpapiSecureStorage(preferences, protectorIn(otherFolder.path()))
            .write(QStringLiteral("password"), vietnameseSecret);
        DpapiSecureStorage storage(preferences, std::move(protector));
        QCOMPARE(storage.read(QStringLiteral("password")), std::nullopt);
        QVERIFY(preferences.contains(QStringLiteral("dpapi_secure:password")));
    }

    // The lengths 31 and 33 lie on both sides of the 32 bytes a key file must have, so a longer
    // file may not be cut to fit either.
    void unusableKeyFileIsRefusedAndKept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unreadable");

        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("one byte short") << QByteArray(31, 'k') << false;
        QTest::newRow("one byte long") << QByteArray(33, 'k') << false;
        // The length is right here, so the missing permission is the only possible cause of the
        // refusal.
        QTest::newRow("unreadable") << QByteArray(32, 'k') << true;
    }

    void unusableKeyFileIsRefusedAndKept() {
#ifdef Q_OS_WIN
        QSKIP("the data-protection API keeps no key file");
#endif
        QFETCH(QByteArray, content);
        QFETCH(bool, unreadable);

        QVERIFY(QDir().mkpath(keyFolder()));
        writeFileBytes(keyPath(), content);
        if (unreadable) {
            QVERIFY(QFile::setPermissions(keyPath(), QFileDevice::Permissions{}));
            // Some users, such as root, can read a file whatever its permissions say. The row
            // cannot be set up for them and is skipped.
            QFile probe(keyPath());
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("this user can read any file");
        }

        // Replacing the file with a new key instead would make everything sealed with the old one
        // unreadable for good.
        QVERIFY_THROWS_EXCEPTION(SecureStorageError, protectorIn(keyFolder()));

        // The permission has to return before the comparison, because fileBytes() would otherwise
        // see an empty file.
        QFile::setPermissions(keyPath(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(fileBytes(keyPath()), content);
    }

    void keyPathThatIsAFolderIsRefused() {
#ifdef Q_OS_WIN
        QSKIP("the data-protection API keeps no key file");
#endif
        // Puts a folder where the key file should be. It must be neither used nor removed.
        QVERIFY(QDir().mkpath(keyPath()));
        QVERIFY_THROWS_EXCEPTION(SecureStorageError, protectorIn(keyFolder()));
        QVERIFY(QFileInfo(keyPath()).isDir());
    }

    void noApplicationSupportFolderIsRefused() {
#ifdef Q_OS_WIN
        QSKIP("the data-protection API needs no folder");
#endif
        QVERIFY_THROWS_EXCEPTION(SecureStorageError, protectorIn(QString()));
    }

    // The rows fix the rules of the history: newest first, at most eight names, outer spaces
    // trimmed, blanks dropped, and names that differ only in case kept once, in the spelling that
    // comes first.
    void ssoHistory_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("remember");
        QTest::addColumn<QStringList>("expected");

        const QStringList eight{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"};

        QTest::newRow("cleaned on load")
            << QStringList{" An", "an", "", "Binh "} << QString() << QStringList{"An", "Binh"};
        // Duplicates go before the list is cut. Of these eleven names nine differ and the first
        // eight stay; cutting first would leave only a to f.
        QTest::newRow("duplicates do not use up places")
            << QStringList{"a", "A", " a ", "b", "c", "d", "e", "f", "g", "h", "i"} << QString()
            << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
        QTest::newRow("ninth name pushes out the oldest")
            << eight << QStringLiteral("n9") << QStringList{"n9", "n1", "n2", "n3", "n4", "n5", "n6", "n7"};
        // The old spelling is removed and the trimmed new one put in front, so the list does not
        // grow.
        QTest::newRow("case variant moves to the front with new spelling")
            << QStringList{"An", "Binh", "Chi"} << QStringLiteral(" bINH ")
            << QStringList{"bINH", "An", "Chi"};
        QTest::newRow("case ignored beyond ASCII")
            << QStringList{QStringLiteral("TRẦN BÌNH"), "An"} << QStringLiteral("trần bình")
            << QStringList{QStringLiteral("trần bình"), "An"};
        QTest::newRow("first name") << QStringList{} << QStringLiteral("  An  ") << QStringList{"An"};
        QTest::newRow("blank name changes nothing")
            << QStringList{" An", "an"} << QStringLiteral(" \t ") << QStringList{"An"};
    }

    void ssoHistory() {
        QFETCH(QStringList, stored);
        QFETCH(QString, remember);
        QFETCH(QStringList, expected);

        SettingsPreferenceStore preferences(iniPath());
        const QString key = QLatin1String(SsoLoginHints::preferenceKey);
        if (!stored.isEmpty())
            QVERIFY(preferences.setStringList(key, stored));

        SsoLoginHints hints(&preferences);
        // A null name means that the row only loads. A blank one that is not null still makes the
        // call, to show that it is ignored.
        if (!remember.isNull())
            hints.rememberUsername(remember);

        QCOMPARE(hints.loadUsernames(), expected);
        // Loading cleans only the list it returns. The store keeps the raw names until a real name
        // is remembered, and then the cleaned list is written.
        if (remember.trimmed().isEmpty())
            QCOMPARE(preferences.getStringList(key).value_or(QStringList{}), stored);
        else
            QCOMPARE(preferences.getStringList(key), expected);
    }

    // A missing store and one that throws both behave like an empty history. An exception that
    // escaped from either call would fail the test.
    void ssoHistoryWithoutWorkingStore() {
        SsoLoginHints none(nullptr);
        none.rememberUsername(QStringLiteral("An"));
        QCOMPARE(none.loadUsernames(), QStringList{});

        ThrowingPreferenceStore broken;
        SsoLoginHints hints(&broken);
        hints.rememberUsername(QStringLiteral("An"));
        QCOMPARE(hints.loadUsernames(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestSecureStorage)
#include "tst_secure_storage.moc"
