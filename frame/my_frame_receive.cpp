// Receiving the reply: the chat events and the stream-flush timer reach the
// window and go on to its session, which buffers, shows and stores them.

#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "transport/turn_stats.h"

void MyFrame::OnChatDelta(wxCommandEvent& event) {
    m_session->OnChatDelta(event);
}

void MyFrame::OnStreamFlushTimer(wxTimerEvent&) {
    m_session->OnStreamFlushTimer();
}

void MyFrame::FlushStreamBuffer() {
    m_session->FlushStreamBuffer();
}

void MyFrame::ResetStreamBuffer() {
    m_session->ResetStreamBuffer();
}

void MyFrame::OnChatComplete(wxCommandEvent& event) {
    m_session->OnChatComplete(event);
}

void MyFrame::OnChatError(wxCommandEvent& event) {
    m_session->OnChatError(event);
}

void MyFrame::SaveGeneratedImages(const std::vector<std::string>& images) {
    m_session->SaveGeneratedImages(images);
}

uint64_t MyFrame::StreamFlushWrites() const {
    return m_session->StreamFlushWrites();
}
