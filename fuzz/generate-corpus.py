#!/usr/bin/env python3
"""Builds the hostile inputs of the fuzz regression corpus that are too large to check in.

    generate-corpus.py OUT            the large inputs, into OUT/<Target>/ (CI runs this)
    generate-corpus.py --small OUT    the small ones, which are checked in under fuzz/corpus/

Each input is a file that once took a reader to gigabytes or minutes; replayed through the
fuzz targets (ovrix_replay_<Target>) each must end quickly with the reader's failure or the
right values, within the replay's peak-memory limit.
"""
import struct
import sys
import zlib
from pathlib import Path

ELEMENT_NONE = ord('N')


def u8(value):
    return struct.pack('<B', value)


def u16(value):
    return struct.pack('<H', value)


def u32(value):
    return struct.pack('<I', value)


def dictionary(entries):
    """Binary stream dictionary: (name, type letter) pairs, format version 3."""
    out = b''
    for name, kind in entries:
        out += u8(len(name)) + u8(ord(kind)) + name.encode() + u8(3)
    return out + u8(0)


def container(count, body, flag=1):
    """A version-3 array or composite: body length, flag, count, body."""
    return u32(4 + len(body)) + u8(flag) + u32(count) + body


def empty_elements(count):
    """An array of `count` elements of type 'N', four bytes each and nothing else."""
    return container(count, u32(ELEMENT_NONE) * count)


def frame_stats_stream(count):
    """A frame-statistics record whose "targets3d" list holds `count` empty elements."""
    return dictionary([('targets3d', 'A')]) + container(1, u32(0) + empty_elements(count))


def local_header(name, flags, method, crc, compressed, uncompressed):
    return (u32(0x04034b50) + u16(20) + u16(flags) + u16(method) + u16(0) + u16(0) + u32(crc) + u32(compressed) +
            u32(uncompressed) + u16(len(name)) + u16(0) + name)


def central_header(name, flags, method, crc, compressed, uncompressed, offset):
    return (u32(0x02014b50) + u16(20) + u16(20) + u16(flags) + u16(method) + u16(0) + u16(0) + u32(crc) +
            u32(compressed) + u32(uncompressed) + u16(len(name)) + u16(0) + u16(0) + u16(0) + u16(0) + u32(0) +
            u32(offset) + name)


def end_record(entries, directory_size, directory_offset, comment=b''):
    return (u32(0x06054b50) + u16(0) + u16(0) + u16(entries) + u16(entries) + u32(directory_size) +
            u32(directory_offset) + u16(len(comment)) + comment)


def deflated_member_zip(name, content):
    """A zip with one deflated entry, as our zip stream writes members."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress(content) + compressor.flush()
    crc = zlib.crc32(content)
    name = name.encode()
    local = local_header(name, 0, 8, crc, len(data), len(content)) + data
    central = central_header(name, 0, 8, crc, len(data), len(content), 0)
    return local + central + end_record(1, len(central), len(local))


def shared_descriptor_zip(entries):
    """Many central entries share one local header that has the data-descriptor flag; the only
    descriptor stands at the very end (in the archive comment). A reader that searches for it
    from each local header scans the whole archive once per entry."""
    name = b'x'
    local = local_header(name, 0x8, 0, 0, 0, 0)
    central_size = entries * (46 + len(name))
    directory_offset = len(local)
    # The comment holds the descriptor: the stored entry's data runs from the local header
    # up to it, so that the sizes the central directory states are consistent.
    descriptor_offset = directory_offset + central_size + 22
    compressed = descriptor_offset - len(local)
    crc = 0x1234abcd
    descriptor = u32(0x08074b50) + u32(crc) + u32(compressed) + u32(compressed)
    central = central_header(name, 0x8, 0, crc, compressed, compressed, 0) * entries
    return local + central + end_record(entries, central_size, directory_offset, descriptor)


def tiny_jpeg(width, height, components=1, progressive=False):
    """A JPEG of a single 8 x 8 block per component whose frame header states width x height:
    the header is all a decoder needs to ask for the pixel memory, and the data ends (at the end
    marker) long before such an image does. A progressive one holds the first scan of the DC
    coefficients only; a decoder holds the whole picture's coefficients before any row."""
    soi = b'\xff\xd8'
    dqt = b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + b'\x01' * 64
    sof = b'\xff\xc2' if progressive else b'\xff\xc0'
    sof += struct.pack('>HBHHB', 8 + 3 * components, 8, height, width, components)
    sof += b''.join(bytes([1 + c, 0x11, 0]) for c in range(components))
    # One code of length 1 per table: DC category 0, AC end of block.
    dht = b'\xff\xc4' + struct.pack('>H', 2 + 2 * 17 + 2) + b'\x00' + b'\x01' + b'\x00' * 15 + b'\x00'
    dht += b'\x10' + b'\x01' + b'\x00' * 15 + b'\x00'
    sos = b'\xff\xda' + struct.pack('>HB', 6 + 2 * components, components)
    sos += b''.join(bytes([1 + c, 0]) for c in range(components)) + (b'\x00\x00\x00' if progressive else b'\x00\x3f\x00')
    data = b'\x3f'
    return soi + dqt + sof + dht + sos + data + b'\xff\xd9'


def stored_layer_with_jpeg(jpeg):
    """A pixel-container record whose image member is the given "JPG" blob."""
    image = container(1, u32(1) + u32(len(jpeg)) + jpeg)
    return dictionary([('image', 'C'), ('JPG', 'O')]) + container(1, u32(0) + image)


def png(width, height):
    """A grey 8-bit PNG of width x height pixels."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\x00' + bytes((x * 37 + y * 11) % 256 for x in range(width)) for y in range(height))
    header = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')


def deflated_zip(entries):
    """A zip of (name, content, stated size or None, zeros after the content) entries, deflated,
    the stated size (when given) written in place of the real one in both headers."""
    local = b''
    central = b''
    for name, content, stated, zeros in entries:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = compressor.compress(content)
        crc = zlib.crc32(content)
        block = bytes(1 << 16)
        left = zeros
        while left > 0:
            part = block[:min(left, len(block))]
            data += compressor.compress(part)
            crc = zlib.crc32(part, crc)
            left -= len(part)
        data += compressor.flush()
        size = len(content) + zeros if stated is None else stated
        name = name.encode()
        central += central_header(name, 0, 8, crc, len(data), size, len(local))
        local += local_header(name, 0, 8, crc, len(data), size) + data
    count = len(entries)
    return local + central + end_record(count, len(central), len(local))


# The largest decompressed collection a reader takes (kLargestCollectionBytes).
LARGEST_COLLECTION = 256 << 20


def lzma_alone(data, dictionary):
    """LZMA-alone data of unknown size (ending in the end marker), as the standard tools write it."""
    import lzma
    return lzma.compress(data, format=lzma.FORMAT_ALONE, filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': dictionary}])


def with_declared_size(alone, size):
    return alone[:5] + struct.pack('<Q', size) + alone[13:]


# The client token the cloud reply target checks for, and the protocol's limits.
CLOUD_TOKEN = b'fuzz-token-7f3a'
CLOUD_JSON_LIMIT = 256 << 10
CLOUD_REPLY_LIMIT = 32 << 20


def cloud_reply(status, content_type, body):
    """A reply as the cloud reply target reads it: the status, a header block, a blank line."""
    return u32(status) + b'Content-Type: ' + content_type + b'\n\n' + body


def repeated(piece, size):
    return piece * (size // len(piece))


def multipart(parts_text):
    return b'Content-Type: multipart/mixed; boundary=b\n\n' + parts_text + b'--b--\n'


def screen_conversion(x, y, surface=(1080, 1920), frame=(640, 480), angle=90):
    """An instant conversions input: surface and frame sizes, the angle (stored plus 360, as the
    target reads numbers in a range from their low end), then the point's x and y as floats."""
    return u32(surface[0]) + u32(surface[1]) + u32(frame[0]) + u32(frame[1]) + u32(angle + 360) + struct.pack('<ff', x, y)


# The sides the camera frame textures target picks by a first byte below 16 (the byte modulo 8).
TEXTURE_SIDE_EDGES = [0, -2, 1, 7, 16384, 16385, 65536, 2**31 - 1]


def texture_frame(color_space, width, height, planes, capture=None, fill=bytes(range(1, 98))):
    """A camera frame textures input: colour space, the two sides, the planes as (byte count, pixel
    stride, row stride), then a capture sample (buffer size, plane shapes as (width, height, bytes
    per row), how many times it arrives; 40 bytes) or none, then the bytes the planes are filled
    with, over and over."""
    def number(value, low):
        return u32((value - low) & 0xFFFFFFFF)

    def side(value):
        if value in TEXTURE_SIDE_EDGES:
            return u8(TEXTURE_SIDE_EDGES.index(value))
        return u8(200) + number(value, 1)

    out = number(color_space, 0) + side(width) + side(height) + number(len(planes), 0)
    for count, pixel_stride, row_stride in planes:
        out += number(count, 0) + number(pixel_stride, -2) + number(row_stride, -2)
    if capture is None:
        return out + u8(0) + fill
    width, height, shapes, samples = capture
    description = number(width, 0) + number(height, 0) + number(len(shapes), 0)
    for shape in shapes:
        description += b''.join(number(value, 0) for value in shape)
    description += number(samples, 1)
    return out + u8(1) + description.ljust(40, b'\0') + fill


def texture_side_inputs():
    """Sides no texture takes (0, -2, one beyond the largest of 16384) for every frame kind, each
    with planes that hold every sample the other side asks for."""
    inputs = {}
    kinds = [('rgb', 5, lambda w, h: [(w * h * 3, -1, -1)]),
             ('rgba', 6, lambda w, h: [(w * h * 4, -1, -1)]),
             ('nv21', 0, lambda w, h: [(w * h, -1, -1), (((w + 1) // 2) * ((h + 1) // 2) * 2, -1, -1)]),
             ('yv12', 3, lambda w, h: [(w * h * 3 // 2, -1, -1)]),
             ('three-plane', 2, lambda w, h: [(w * h, 1, w), (w * h // 2, 1, w), (w * h // 2, 1, w)])]
    for name, color_space, planes in kinds:
        for label, width, height in (('no-width', 0, 4), ('height-minus-2', 4, -2), ('16385-high', 2, 16385)):
            shape = planes(max(width, 2), max(height, 2))
            inputs['CameraFrameTextures/%s-%s.bin' % (name, label)] = texture_frame(color_space, width, height, shape)
    return inputs


def public_api_answer(metadata_depth):
    """A cloud answer for the public API target (input 0) whose one target carries metadata: an
    object nested `metadata_depth` levels, itself three levels down in the answer."""
    metadata = b'{"a":' * (metadata_depth - 1) + b'{}' + b'}' * (metadata_depth - 1)
    return (b'\x00{"targets":[{"name":"box","url":"https://reco.example.com/box.jpg","metadata":' + metadata +
            b'}]}')


def public_api_frame_time(seconds):
    """An ARKit frame's time for the public API target (input 2)."""
    return b'\x02' + struct.pack('<d', seconds)


def large_inputs():
    token_text = repeated(CLOUD_TOKEN + b' ', 4 << 20)
    many_fields = b''.join(b'X-Field-%06d: v\n' % i for i in range((1 << 20) // 18))
    part = b'--b\n' + b''.join(b'X-F%d: v\n' % i for i in range(100)) + b'\n{}\n'
    return {
        'BinaryStream/frame-stats-300k-empty-elements.bin': frame_stats_stream(300_000),
        'ZipMemory/shared-local-header-descriptors.zip': shared_descriptor_zip(44_000),
        'JsonStream/frame-stats-null-elements.json':
            b'{"targets3d": [' + b'null,' * 100_000 + b'null], "recoStats": [' + b'null,' * 10_000 + b'null]}',
        'JsonStream/frame-stats-megabyte-of-empty-objects.json': b'{"targets3d": [' + b'{},' * 349_520 + b'{}]}',
        # About 260 KB of deflated zeros behind a small stated size: the entry runs past it.
        'MapCollectionArchive/maps-inflating-past-the-largest-collection.oxo':
            deflated_zip([('majorTree', bytes(5), None, 0), ('maps', b'', 4096, LARGEST_COLLECTION + 1)]),
        # Masking the token once took time quadratic in the reply (9 s for this one).
        'CloudReply/4-MiB-text-reply-of-repeated-tokens.txt': cloud_reply(400, b'text/html', token_text),
        'CloudReply/4-MiB-json-reply-of-repeated-tokens.txt':
            cloud_reply(400, b'application/json', b'{"message": "' + token_text + b'"}'),
        # Within the JSON limit: parsed, and its token masked.
        'CloudReply/json-reply-of-repeated-tokens-at-the-limit.txt':
            cloud_reply(400, b'application/json',
                        b'{"code": 1, "message": "' + repeated(CLOUD_TOKEN + b' ', CLOUD_JSON_LIMIT - 64) + b'"}'),
        # The smallest values JSON has, as many as the JSON limit holds: the most a parse may cost.
        'CloudReply/json-answer-of-small-values-at-the-limit.txt':
            cloud_reply(200, b'application/json', b'[' + repeated(b'0,', CLOUD_JSON_LIMIT - 3) + b'0]'),
        # Parsed, the reply limit's worth of small values once took 1.6 GB.
        'CloudReply/32-MiB-json-answer.txt':
            cloud_reply(200, b'application/json', b'[' + repeated(b'0,', CLOUD_REPLY_LIMIT - 3) + b'0]'),
        # Each header field of a part was looked up through all earlier ones (186 s for this one).
        'MultipartBody/1-MiB-part-of-header-fields.txt': multipart(b'--b\n' + many_fields + b'\n{}\n'),
        'MultipartBody/1-MiB-of-parts-with-100-fields.txt': multipart(part * ((1 << 20) // len(part))),
        # Masking a 400 KB URL's user information in its message took a second.
        'UrlValidation/400-KB-url-and-its-user-information-repeated.txt':
            b'http://u:p@' + b'h' * 200_000 + b'/\n' + repeated(b'u:p@ ', 400_000),
    }


def small_inputs():
    huge = tiny_jpeg(30258, 60422)
    inputs = {
        'ImageDecode/huge-dimensions.jpg': huge,
        'ImageDecode/tiny-baseline.jpg': tiny_jpeg(8, 8),
        'ImageDecode/25-megapixels-stated-in-147-bytes.jpg': tiny_jpeg(5000, 5000, 3),
        'ImageDecode/progressive-25-megapixels-stated-in-147-bytes.jpg': tiny_jpeg(5000, 5000, 3, True),
        'LayerRecord/progressive-25-megapixels-stated-in-a-jpg-blob.bin':
            stored_layer_with_jpeg(tiny_jpeg(5000, 5000, 3, True)),
        'MapCollectionArchive/maps-stating-more-than-the-largest-collection.oxo':
            deflated_zip([('majorTree', bytes(5), None, 0), ('maps', bytes(64), LARGEST_COLLECTION + 1, 0)]),
        'TargetArchive/ten-1x26-strips.zip': deflated_zip([('strip%d.png' % i, png(1, 26), None, 0) for i in range(10)]),
        'LayerRecord/25-megapixels-stated-in-a-jpg-blob.bin': stored_layer_with_jpeg(tiny_jpeg(5000, 5000)),
        'LayerRecord/huge-dimensions-jpg-blob.bin': stored_layer_with_jpeg(huge),
        # Properties, a dictionary of 4 GiB, the unknown-size marker and one byte of stream.
        'TargetCollection/unknown-size-4-GiB-dictionary.lzma': b'\x5d' + u32(0xFFFFFFFF) + b'\xff' * 8 + b'\x00',
        'TargetCollection/2-MiB-of-zeros-unknown-size.lzma': lzma_alone(bytes(2 << 20), 1 << 16),
        'TargetCollection/2-pow-40-bytes-declared.lzma': with_declared_size(lzma_alone(bytes(1 << 16), 1 << 16), 1 << 40),
        'UrlValidation/http-and-2040-colons.txt': b'http://' + b':' * 2040,
        # Radii that overflowed the conversion to pixels on the first frame, and plane detection's
        # RANSAC budget factors that made its search run for ever.
        'ConfigFile/tracker-radii-at-int-max.json':
            b'{"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 2147483647,'
            b' "FIXED_MAP_MATCHING_RADIUS": 2147483647, "FIXED_MAP_MATCHING_SNAP_BACK_RADIUS": 2147483647,'
            b' "KLT_MAX_ITERATIONS": 2147483647, "KLT_EPSILON": 0}}',
        'ConfigFile/plane-ransac-factors-1e300.json':
            b'{"Version": 1, "ReconstructionConfiguration": {'
            b'"ransacHypothesisFindingIterationsMaxRelativeToPoints": 1e300,'
            b' "ransacHypothesisFindingIterationsTotalMaxRelativeToPoints": 1e300}}',
        'ConfigFile/negative-and-huge-values.json':
            b'{"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": -2147483648,'
            b' "FIXED_MAP_POSE_LOSS_SIGMA": -1e308, "FIXED_MAP_POSE_LOSS_FUNC": 99},'
            b' "ReconstructionConfiguration": {"nPointsValidMin": -5, "binSize": 1e38, "pointsParallaxMin": -1}}',
        'ZipMemory/frame-stats-300k-empty-elements.zip':
            deflated_member_zip('targets3d', dictionary([]) + empty_elements(300_000)),
        # Screen points the app handed over that no int holds: their conversion was undefined.
        'InstantConversions/nan-x.bin': screen_conversion(float('nan'), 100.0),
        'InstantConversions/infinite-y.bin': screen_conversion(100.0, float('inf')),
        'InstantConversions/minus-infinite-x.bin': screen_conversion(float('-inf'), 100.0),
        'InstantConversions/3e9-x.bin': screen_conversion(3e9, 100.0),
        'InstantConversions/minus-3e9-y.bin': screen_conversion(100.0, -3e9),
        # The largest float below 2^31, 0 degrees: the camera pixel beyond the range of int.
        'InstantConversions/largest-float-within-int.bin': screen_conversion(2147483520.0, -2147483648.0, angle=0),
        # Frames whose planes cannot fill them made their Metal textures first: 2 GB and half a
        # minute for the first, 384 MB for the NV21 ones.
        'CameraFrameTextures/rgb-16384-square-without-planes.bin': texture_frame(5, 16384, 16384, []),
        'CameraFrameTextures/nv21-16384-square-without-planes.bin': texture_frame(0, 16384, 16384, []),
        'CameraFrameTextures/nv21-16384-square-over-a-kilobyte-each.bin':
            texture_frame(0, 16384, 16384, [(1024, -1, -1), (1024, -1, -1)]),
        # Odd-sized two-plane frames: chroma rows were read 7, 6 or 8 bytes apart depending on the
        # reader; packed, padded, and with the samples spread out.
        'CameraFrameTextures/nv21-7x5-packed.bin': texture_frame(0, 7, 5, [(35, -1, -1), (24, -1, -1)]),
        'CameraFrameTextures/nv21-7x5-padded-rows.bin': texture_frame(0, 7, 5, [(45, 1, 9), (36, 2, 12)]),
        'CameraFrameTextures/nv21-7x5-spread-samples.bin': texture_frame(0, 7, 5, [(80, 2, 16), (60, 4, 20)]),
        'CameraFrameTextures/nv21-7x5-one-plane-padded.bin': texture_frame(0, 7, 5, [(72, 1, 9)]),
        # Each sample whose chroma texture failed kept its luma texture: 649 MB after 200.
        'CameraFrameTextures/capture-200-samples-of-1024x768-with-a-short-chroma-plane.bin':
            texture_frame(0, 7, 5, [(35, -1, -1), (24, -1, -1)],
                          capture=(1024, 768, [(1024, 768, 1024), (512, 100, 1024)], 200)),
        # Metadata deeper than the platform's JSON reading, which the SDK kept and the app got as
        # nil; and the deepest the SDK keeps now, which the app gets as an object.
        'PublicApiReads/metadata-600-deep.bin': public_api_answer(600),
        'PublicApiReads/metadata-997-deep.bin': public_api_answer(997),
        'PublicApiReads/metadata-509-deep.bin': public_api_answer(509),
        # Base URLs the public API kept and the SDK dropped without a word.
        'PublicApiReads/base-url-scheme-in-capitals.bin': b'\x01Https://a.example.com',
        'PublicApiReads/base-url-host-in-capitals.bin': b'\x01https://Cloud.example.com',
        'PublicApiReads/base-url-private-address.bin': b'\x01https://10.0.0.1',
        'PublicApiReads/base-url-ipv6-loopback.bin': b'\x01https://[::1]',
        'PublicApiReads/base-url-private-address-before-an-at-in-the-path.bin':
            b'\x01https://10.0.0.1/@cloud.example.com',
        # Frame times whose conversion to nanoseconds was undefined.
        'PublicApiReads/frame-time-nan.bin': public_api_frame_time(float('nan')),
        'PublicApiReads/frame-time-infinite.bin': public_api_frame_time(float('inf')),
        'PublicApiReads/frame-time-1e10-s.bin': public_api_frame_time(1e10),
    }
    inputs.update(texture_side_inputs())
    return inputs


def main(argv):
    small = '--small' in argv
    paths = [a for a in argv[1:] if a != '--small']
    if len(paths) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = Path(paths[0])
    for name, data in (small_inputs() if small else large_inputs()).items():
        path = out / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
