// Renders the benchmark's two tickets with @point-of-sale/receipt-printer-encoder
// (same texts, sizes, QR code and cut) and prints the time per ticket as JSON.
// Run by side_by_side.sh; usage: node npm_ticket.mjs [seconds per ticket kind]
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';

const longQrUrl = (() => {
  let url = 'https://kiosk.zav.example.com/tra-cuu/ticket?org=ubnd-phuong-1&number=B127&token=';
  while (url.length < 300) url += 'a1B2c3D4e5';
  return url.slice(0, 300);
})();

// The reference ticket: clean ASCII, empty template.
function reference() {
  const e = new ReceiptPrinterEncoder({ language: 'esc-pos', columns: 42 });
  return e
    .initialize()
    .align('center')
    .bold(true)
    .line('UBND PHUONG 1')
    .line('BO PHAN TIEP NHAN VA TRA KET QUA')
    .newline()
    .bold(false)
    .line('-'.repeat(42))
    .bold(true).line('SO THU TU').bold(false)
    .size(4, 4).line('A001').size(1, 1)
    .newline()
    .bold(true).line('QUAY SO 01').line('HO TICH').bold(false)
    .newline()
    .line('Thoi gian in phieu: 08:30 05/01/2026')
    .line('So nguoi dang cho: 3')
    .newline()
    .line('Xin quy khach chu y lang nghe')
    .line('loa va theo doi man hinh goi so tai sanh!')
    .newline(2)
    .cut('partial')
    .encode();
}

// The full ticket: accented text, citizen, priority badge, QR code, every section.
function full() {
  const e = new ReceiptPrinterEncoder({ language: 'esc-pos', columns: 42, errors: 'relaxed' });
  return e
    .initialize()
    .codepage('auto')
    .align('center')
    .bold(true)
    .size(1, 2).line('ỦY BAN NHÂN DÂN PHƯỜNG BẾN THÀNH').size(1, 1)
    .line('BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ')
    .newline()
    .bold(false)
    .line('-'.repeat(42))
    .bold(true).line('SỐ THỨ TỰ').bold(false)
    .size(4, 4).line('B127').size(1, 1)
    .bold(true).line('Kính gửi: NGUYỄN THỊ HỒNG NHUNG').bold(false)
    .newline()
    .bold(true).line('QUẦY SỐ 07').line('CHỨNG THỰC').bold(false)
    .newline()
    .line('Thời gian in phiếu: 14:05 05/01/2026')
    .line('Số người đang chờ: 12')
    .newline()
    .bold(true).line('*** ƯU TIÊN - NGƯỜI CAO TUỔI ***').bold(false)
    .newline()
    .qrcode(longQrUrl, 2, 6, 'm')
    .line('Quét để theo dõi tiến độ trên điện thoại')
    .newline()
    .line('Xin quý khách chú ý lắng nghe')
    .line('loa và theo dõi màn hình gọi số tại sảnh!')
    .newline(2)
    .cut('partial')
    .encode();
}

// Runs render for at least minSeconds (and at least 10 times) after a short warm-up.
function measure(render, minSeconds) {
  let bytes = 0;
  for (let i = 0; i < 5; i++) bytes += render().length;  // warm-up
  const limit = BigInt(Math.round(minSeconds * 1e9));
  const start = process.hrtime.bigint();
  let n = 0;
  let elapsed = 0n;
  while (n < 10 || elapsed < limit) {
    bytes += render().length;
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  return { ns_per_ticket: Number(elapsed) / n, iterations: n, bytes: render().length, checksum: bytes };
}

const minSeconds = Number(process.argv[2] || 2);
console.log(JSON.stringify({
  node: process.version,
  reference: measure(reference, minSeconds),
  full: measure(full, minSeconds),
}));
