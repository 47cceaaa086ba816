// The Ed25519 installer check against files signed here with a fresh key.

#include "core/app_update/ed25519_installer_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

namespace {

// A fresh Ed25519 pair for each object, so two of them stand for two unrelated signers. The
// buffers must have their full size before the constructor body runs, since libsodium writes
// straight into them.
struct KeyPair {
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};
    KeyPair() {
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // Returns the detached signature alone, crypto_sign_BYTES long, without the message. The null
    // argument is the optional place for the length, which is fixed here.
    QByteArray sign(const QByteArray& bytes) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

} // namespace

class TestInstallerCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // libsodium must be initialised before keys are made. It answers 1 when that was already done,
    // so anything from 0 up is fine.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void verification_data() {
        QTest::addColumn<QByteArray>("installed"); // what lands on disk
        QTest::addColumn<bool>("otherKey");        // the check trusts another key
        QTest::addColumn<int>("signatureCut");     // bytes cut off the signature
        QTest::addColumn<bool>("valid");
        const QByteArray genuine = QByteArray("#!/bin/sh\necho installing\n").repeated(100);
        QByteArray altered = genuine;
        // The 26-byte script repeated 100 times gives 2600 bytes; byte 500 is the second slash of
        // "/bin/sh" in one of the copies, so the length stays the same and only the content
        // differs.
        altered[500] = 'X';
        QTest::newRow("genuine") << genuine << false << 0 << true;
        QTest::newRow("one byte changed") << altered << false << 0 << false;
        QTest::newRow("cut short") << genuine.left(genuine.size() - 1) << false << 0 << false;
        QTest::newRow("signed by another key") << genuine << true << 0 << false;
        QTest::newRow("signature too short") << genuine << false << 1 << false;
    }
    void verification() {
        QFETCH(QByteArray, installed);
        QFETCH(bool, otherKey);
        QFETCH(int, signatureCut);
        QFETCH(bool, valid);
        const KeyPair publisher, stranger;
        // Must stay equal to the text in verification_data(): the signature is made over this one,
        // while the row decides what is written to disk.
        const QByteArray genuine = QByteArray("#!/bin/sh\necho installing\n").repeated(100);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("setup.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installed);
        // Closing flushes the buffered bytes, as the check opens the file by its name.
        file.close();
        const Ed25519InstallerCheck check(otherKey ? stranger.publicKey : publisher.publicKey);
        QVERIFY(check.canVerify());
        // The publisher signs in each row; for "signed by another key" it is the check that holds
        // the stranger's key. A cut of 1 leaves 63 of the 64 bytes.
        const QByteArray signature = publisher.sign(genuine).chopped(signatureCut);
        QCOMPARE(check.verify(file.fileName(), signature) == InstallerCheck::Verdict::Trusted, valid);
    }

    // An Ed25519 public key has 32 bytes, so an empty key and one of 31 must both refuse, even
    // with a genuine signature.
    void withoutAKeyNothingVerifies() {
        const KeyPair publisher;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("setup.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("payload");
        file.close();
        for (const QByteArray& key : {QByteArray(), publisher.publicKey.left(31)}) {
            const Ed25519InstallerCheck check(key);
            QVERIFY(!check.canVerify());
            QVERIFY(check.verify(file.fileName(), publisher.sign("payload")) ==
                    InstallerCheck::Verdict::Refused);
        }
        QVERIFY(!Ed25519InstallerCheck::keyFromHex(QStringLiteral("abc")));
        // The right length but no hex digits. QByteArray::fromHex skips such characters without an
        // error, so the length of the text alone proves nothing.
        QVERIFY(!Ed25519InstallerCheck::keyFromHex(QString(64, QLatin1Char('g'))));
        QCOMPARE(Ed25519InstallerCheck::keyFromHex(QString::fromLatin1(publisher.publicKey.toHex())),
                 publisher.publicKey);
    }

    // The suffix goes on the path, before the query, and the escaped blank stays %20. The key is
    // only a filler of the right length, as nothing is verified here.
    void signatureSitsBesideTheInstaller() {
        const Ed25519InstallerCheck check(QByteArray(32, '\1'));
        QCOMPARE(check.signatureLink(QUrl(QStringLiteral("https://vod.example/files/Setup%202.exe?token=a")))
                     ->toString(QUrl::FullyEncoded),
                 QStringLiteral("https://vod.example/files/Setup%202.exe.sig?token=a"));
    }
};

QTEST_GUILESS_MAIN(TestInstallerCheck)
#include "tst_installer_check.moc"
