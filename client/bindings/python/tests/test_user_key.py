import base64
import hashlib

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

from py_tavrix_client import UserKey
from py_tavrix_client import _testing

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
SEED_USER_ID = "2uxrE2XK5kLXH5hCDRa6Ksrsj4Uw2H74uL9fqZeqq9h9SRt8X3Ute2M5pciusHEKgyKyXSjSNQWUuR5kNBc4D56C"
SEED_KEY_TEXT = "FVzRCSM8WNpjzzx16QqRjnKLxsSuyfwxwBEYNkCTaWfA"


def b58encode(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def user_id_of_secret(secret):
    public = Ed25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return b58encode(hashlib.sha512(public).digest())


def seed_secret(seed):
    # ChaCha20 keyed by SHA-256 of the seed, zero nonce, counter 0: the first 32 keystream bytes.
    key = hashlib.sha256(seed.encode()).digest()
    encryptor = Cipher(algorithms.ChaCha20(key, b"\0" * 16), mode=None).encryptor()
    return encryptor.update(b"\0" * 32)


def test_the_reference_values_follow_from_an_independent_implementation():
    secret = seed_secret("abc")
    assert b58encode(secret) == SEED_KEY_TEXT
    assert user_id_of_secret(secret) == SEED_USER_ID


def test_from_seed_base58_and_file_give_the_same_key(tmp_path):
    assert _testing.user_id_of(UserKey.from_seed("abc")) == SEED_USER_ID
    assert _testing.user_id_of(UserKey.from_seed(seed="abc")) == SEED_USER_ID
    assert _testing.user_id_of(UserKey.from_base58(SEED_KEY_TEXT)) == SEED_USER_ID
    path = tmp_path / "user.key"
    path.write_text(SEED_KEY_TEXT)
    assert _testing.user_id_of(UserKey.from_file(str(path))) == SEED_USER_ID


def test_generate_draws_fresh_keys():
    assert _testing.user_id_of(UserKey.generate()) != _testing.user_id_of(UserKey.generate())


def test_missing_file():
    with pytest.raises(FileNotFoundError) as caught:
        UserKey.from_file("/nonexistent/user.key")
    (message,) = caught.value.args
    assert message.startswith("loading user key from file: error reading file: ")
    assert len(message) > len("loading user key from file: error reading file: ")


@pytest.mark.parametrize("text", [
    SEED_KEY_TEXT + "\n",
    b58encode(bytes(range(1, 32))),  # 31 bytes
    b58encode(bytes(range(1, 34))),  # 33 bytes
    "0OIl",
])
def test_bad_key_text(tmp_path, text):
    with pytest.raises(ValueError) as caught:
        UserKey.from_base58(text)
    assert caught.value.args == ("loading user key from base58: error while deserializing the keypair",)
    path = tmp_path / "user.key"
    path.write_text(text)
    with pytest.raises(ValueError) as caught:
        UserKey.from_file(str(path))
    assert caught.value.args == ("loading user key from file: error while deserializing the keypair",)


def test_wrong_argument_kinds(tmp_path):
    with pytest.raises(TypeError, match="argument 'path'"):
        UserKey.from_file(tmp_path / "user.key")
    with pytest.raises(TypeError, match="argument 'seed'"):
        UserKey.from_seed(b"abc")
    with pytest.raises(TypeError, match="argument 'contents'"):
        UserKey.from_base58(None)
    with pytest.raises(TypeError):
        UserKey.from_seed()
    with pytest.raises(TypeError):
        UserKey.generate(1)


def test_signatures():
    import inspect
    assert str(inspect.signature(UserKey.from_file)) == "(path)"
    assert UserKey.from_seed.__doc__.startswith("Generates a public and private key from a seed.")
