import multiprocessing
import time

import pytest
from app.vector_link import KivrelsSharedMemoryClient, MotionOutputClient, MotionOutputState

from driver import BLOCK, Driver
from helpers import run_python
from simulation.driver import LAYOUT


@pytest.mark.parametrize("make_client", [KivrelsSharedMemoryClient, MotionOutputClient])
def test_the_first_packet_creates_the_block(driver, make_client):
    BLOCK.unlink()
    client = make_client()
    state = client.state
    assert (state, BLOCK.exists()) == (MotionOutputState(False, ""), False)

    before = int(time.time() * 1000)
    assert client.send_motion(0.5, -0.25, True) is True
    assert before <= Driver().read().timestamp_ms <= time.time() * 1000
    block = BLOCK.read_bytes()
    assert block[:4] + block[12:] == bytes.fromhex("02000000 000080be 0000003f") + bytes(4076)
    assert state == MotionOutputState(True, "")


def test_every_packet_carries_the_whole_state(driver):
    client = MotionOutputClient()
    for operation, arguments, expected in [
        (client.send_motion, (1, 0.5, True), (0.5, 1, 0, 0, 0)),
        (client.send_button, (1, True), (0.5, 1, 2, 0, 0)),
        (client.send_button, (2, True), (0.5, 1, 6, 0, 0)),
        (client.click_button, (0,), (0.5, 1, 6, 1, 1)),
        (client.send_button, (1, False), (0.5, 1, 4, 1, 1)),
        (client.send_stop, (), (0, 0, 4, 1, 1)),
        (client.click_button, (2,), (0, 0, 4, 2, 4)),
        (client.send_motion, (0.8, 0.3, False), (0, 0, 4, 2, 4)),
    ]:
        sequence = driver.read().sequence
        assert operation(*arguments)
        assert (driver.read().sequence, driver.read()[2:]) == (sequence + 2, expected)


def test_a_closed_client_counts_on_and_a_new_one_starts_over(driver):
    driver.block[36:] = b"\xff" * 4060
    client = MotionOutputClient()
    client.send_button(0, True)
    client.close()
    assert (client.state.connected, driver.read().held) == (False, 1)
    client.send_stop()
    assert (driver.read().sequence, driver.read().held) == (4, 1)
    MotionOutputClient().send_stop()
    assert (driver.read().sequence, driver.read().held) == (2, 0)
    assert driver.block[36:] == b"\xff" * 4060


def test_the_writer_describes_its_block_and_the_facade_shows_its_writer(driver):
    writer = KivrelsSharedMemoryClient
    assert (BLOCK.name, 4096, LAYOUT.format) == (writer._MAP_NAME, writer._BUFFER_SIZE, writer._PACKET)
    assert [writer._button_bit(button) for button in (0, 1, 2)] == [1, 2, 4]

    client = MotionOutputClient()
    assert isinstance(client._shared, writer) and client.state is client._shared.state
    client._shared.send_button(1, True)
    assert client.send_motion(0.5, 0, True) and (driver.read().sequence, driver.read().held) == (4, 2)


def test_an_unsupported_button_writes_nothing(driver):
    client = MotionOutputClient()
    with pytest.raises(ValueError, match="^不支持的 Kivrels 按钮 ID: 3$"):
        client.send_button(3, True)
    with pytest.raises(ValueError, match="^不支持的 Kivrels 按钮 ID: -1$"):
        client.click_button(-1)
    with pytest.raises(ValueError, match="^不支持的 Kivrels 按钮 ID: 7$"):
        KivrelsSharedMemoryClient._button_bit(7)
    assert (driver.read().sequence, client.state) == (0, MotionOutputState())


def test_a_block_that_cannot_be_opened_is_reported_and_tried_again(driver):
    run_python(
        """
        import resource
        from app.vector_link import MotionOutputClient, MotionOutputState

        client, limits = MotionOutputClient(), resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (0, limits[1]))
        assert client.click_button(1) is False
        client.close()
        assert not client.state.connected and "Too many open files" in client.state.last_error
        resource.setrlimit(resource.RLIMIT_NOFILE, limits)
        assert client.send_stop() and client.state == MotionOutputState(True, "")
        """
    )
    assert (driver.read().sequence, driver.read().click_mask) == (2, 2)


def write_numbered_packets(count):
    client = MotionOutputClient()
    for number in range(1, count + 1):
        client.send_motion(number, -number, True)


def test_another_process_sees_no_torn_packet_in_a_million(driver):
    writer = multiprocessing.get_context("spawn").Process(target=write_numbered_packets, args=(1_000_000,), daemon=True)
    writer.start()
    seen = set()
    while writer.is_alive():
        for packet in (driver.read() for _ in range(1000)):
            assert packet.sequence == 2 * packet.y == -2 * packet.x
            seen.add(packet.sequence)
    assert (writer.exitcode, driver.read().sequence) == (0, 2_000_000)
    assert len(seen) > 2, "the reader never ran beside the writer"
