/*
 * Builds fixed ticket inputs for the printer tests. reference_raw and full_raw fill TicketRawArgs,
 * full_template supplies the template JSON for the full ticket, and text_args copies a raw set
 * into TicketTextArgs. Every value is a constant apart from the URL built by long_qr_url, which is
 * itself deterministic, so repeated calls give equal inputs.
 */
#pragma once
// Sample tickets shared by the tests and the benchmark (bench/npm_ticket.mjs mirrors them):
//  - reference: the plain clean-ASCII ticket with an empty template;
//  - full: accented text, a citizen, a priority badge, a 300-character QR URL and
//    a template with every section switched on.
#include <string>

#include "agent/printer/escpos_generator.h"

namespace zav::testing {

inline TicketRawArgs reference_raw() {
  TicketRawArgs a;
  a.org_name = "UBND Phường 1";
  a.category_name = "Hộ tịch";
  a.ticket_number = "A001";
  a.waiting_ahead = 3;
  a.created_at_str = "08:30 05/01/2026";
  a.counter_code = "01";
  a.counter_name = "Quầy số 01 - Hộ tịch";
  a.paper_width = 80;
  a.vietnamese_mode = "clean_ascii";
  a.cut_paper = true;
  // Set to an empty JSON object, so the reference ticket carries a template with no keys at all.
  a.ticket_template = ordered_json::object();
  return a;
}

inline std::string long_qr_url() {
  std::string url = "https://kiosk.zav.example.com/tra-cuu/ticket?org=ubnd-phuong-1&number=B127&token=";
  while (url.size() < 300) url += "a1B2c3D4e5";
  url.resize(300);
  return url;
}

inline ordered_json full_template() {
  // The template repeats paper_width 80 and cut_paper from the raw args, header_text holds an
  // {org_name} placeholder, and footer_text contains an embedded newline.
  return ordered_json::parse(R"({
    "orientation": "portrait", "paper_width": 80, "text_align": "center", "ticket_number_size": "huge",
    "margin_top": 10, "margin_bottom": 8, "margin_left": 10, "margin_right": 10,
    "header_font_size": "large", "sub_header_font_size": "medium", "show_header": true,
    "header_text": "{org_name}", "show_sub_header": true, "sub_header_text": "BỘ PHẬN TIẾP NHẬN VÀ TRẢ KẾT QUẢ",
    "ticket_title": "SỐ THỨ TỰ", "show_counter": true, "show_category": true, "show_citizen_name": true,
    "citizen_name_label": "Kính gửi:", "citizen_empty_text": "Quý khách", "show_timestamp": true,
    "show_waiting_ahead": true, "show_priority_badge": true, "show_qr": true,
    "qr_caption": "Quét để theo dõi tiến độ trên điện thoại", "show_footer": true,
    "footer_text": "Xin quý khách chú ý lắng nghe\nloa và theo dõi màn hình gọi số tại sảnh!",
    "divider_style": "dashed", "landscape_header_position": "right", "cut_paper": true})");
}

inline TicketRawArgs full_raw() {
  TicketRawArgs a;
  a.org_name = "Ủy ban nhân dân phường Bến Thành";
  a.category_name = "Chứng thực bản sao";
  a.ticket_number = "B127";
  a.waiting_ahead = 12;
  a.created_at_str = "14:05 05/01/2026";
  a.counter_code = "07";
  a.counter_name = "Quầy số 07 - Chứng thực";
  a.priority_text = "Ưu tiên - Người cao tuổi";
  a.citizen_name = "Nguyễn Thị Hồng Nhung";
  a.qr_url = long_qr_url();
  a.paper_width = 80;
  // Vietnamese mode here, where the reference ticket uses clean_ascii, so the two samples cover
  // both text modes.
  a.vietnamese_mode = "vietnamese";
  a.cut_paper = true;
  a.ticket_template = full_template();
  return a;
}

// paper_width, vietnamese_mode and cut_paper are not carried over; the template is copied whole.
inline TicketTextArgs text_args(const TicketRawArgs& r) {
  TicketTextArgs a;
  a.org_name = r.org_name;
  a.category_name = r.category_name;
  a.ticket_number = r.ticket_number;
  a.waiting_ahead = r.waiting_ahead;
  a.created_at_str = r.created_at_str;
  a.counter_name = r.counter_name;
  a.counter_code = r.counter_code;
  a.priority_text = r.priority_text;
  a.citizen_name = r.citizen_name;
  a.qr_url = r.qr_url;
  a.ticket_template = r.ticket_template;
  return a;
}

}  // namespace zav::testing
